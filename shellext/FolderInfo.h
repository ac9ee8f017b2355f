#pragma once
// The folder description of a shared folder: the bencoded dictionary the application keeps in
// the root's metadata folder ".zarn", either in the file "FolderType" or in a named stream of the
// marker file "ID". Only read here; the application writes it.

#include "core/StaticText.h"

#include <cstdint>
#include <string>

class ZarnHandle;

// The application's metadata folder in the root of every shared folder, and the marker file in
// it that makes the folder a root.
inline constexpr auto kMetadataFolderName = MakeStaticText(L".zarn");
inline constexpr auto kMarkerFileName = MakeStaticText(L"ID");
// What a root's path is followed by to name its metadata folder ("\.zarn\") and its marker file
// ("\.zarn\ID").
inline constexpr auto kMetadataFolderSuffix = L"\\" + kMetadataFolderName + L"\\";
inline constexpr auto kMarkerFileSuffix = kMetadataFolderSuffix + kMarkerFileName;

// Name of the marker stream of ".zarn\ID" that may hold the description: the product's
// reverse-domain identifier.
extern const wchar_t kMarkerStreamName[];

// Descriptions larger than this read as absent. The shell asks for every item it shows and the
// whole file is read and parsed each time, and a document of nested lists makes the parse build
// a container for every two bytes. Real descriptions are a few hundred bytes: the bound leaves
// them room for keys the library ignores, and holds the costliest file of this size to a few
// dozen ordinary questions (tests/bench/membership_bench measures both).
constexpr int64_t kMaxFolderDescriptionBytes = 64 * 1024;

// What a description says about one shared folder. Defaults are what a missing key reads as.
struct FolderInfo {
    int32_t type = 0;            // "type": 1 read-only, 2 read-write
    bool mode = false;           // "mode" is non-zero (the done overlay needs it)
    bool disableRemove = false;  // "disable_remove_from_all_devices" is non-zero
    std::wstring owner;          // "owner": the Windows user name of the folder's owner
};

// Finds the description of the root folder (the first of ".zarn\FolderType", the marker stream of
// ".zarn\ID" and the stream "_TYPE" of ".zarn\ID" that opens), reads it whole and parses it.
// True when it was read, parsed and is not branded; then all four fields of info are written.
// False otherwise, with info untouched. Never throws.
bool ReadFolderMetadata(std::wstring folder, FolderInfo& info);

// The part of ReadFolderMetadata after the open: reads the open source whole (only the bytes the
// read delivers are parsed) and fills info as above. Never throws.
bool ReadFolderDescription(ZarnHandle& source, FolderInfo& info);
