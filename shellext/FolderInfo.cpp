#include "shellext/FolderInfo.h"

#include "fs/util/FileHandle.h"
#include "fs/util/PathVector.h"
#include "fs/util/StreamHandle.h"
#include "util/bencode/BencValue.h"
#include "util/string/ByteVector.h"

#include <memory>
#include <string>
#include <utility>

// The one place the marker stream is named.
const wchar_t kMarkerStreamName[] = L"com.quenlo.zarn";

namespace {

// The first read's buffer: descriptions are a few hundred bytes.
constexpr uint32_t kFirstDescriptionRead = 4096;

// The low 32 bits of an integer entry, or 0 when the key is absent or not an integer.
int32_t IntegerEntry(const BencValue& description, const char* key)
{
    const BencValue* value = description.Find(key);
    if (value == nullptr || !value->IsInteger()) {
        return 0;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value->Integer())));
}

// The first source of the description that opens, or null when none does. A source is tried only
// when the one before it did not open: the first that opens decides, readable or not.
std::shared_ptr<ZarnHandle> OpenDescription(const std::wstring& folder)
{
    const std::wstring metadata = folder + kMetadataFolderSuffix.chars;
    std::shared_ptr<ZarnHandle> source = std::make_shared<FileHandle>(metadata + L"FolderType");
    source->Open(kOpenModeReadExisting);
    if (source->IsOpen()) {
        return source;
    }
    // The streams are addressed as children of the marker file: "<folder>\.zarn\ID\<stream>".
    const std::wstring streamParent = metadata + kMarkerFileName.chars + L"\\";
    for (const wchar_t* streamName : {kMarkerStreamName, L"_TYPE"}) {
        source.reset();  // the source that did not open goes before the next is made
        source = std::make_shared<StreamHandle>(PathVector(streamParent + streamName, 0));
        source->Open(kOpenModeReadExisting);
        if (source->IsOpen()) {
            return source;
        }
    }
    return nullptr;
}

// The tokens make one whole list or dictionary, by the rules ParseBencode applies, but without
// building the tree: a document rejected here is rejected by the parse as well (one accepted
// here is parsed for real, which also refuses duplicate keys). A malformed file then costs one
// pass over its tokens instead of a tree of up to a container per byte, built and torn down
// again: a cut-off nest of lists was the costliest description there is. The tokenizer's one
// write (the 'e' of a ':'-ended integer) gives the same tokens when the parse reads them again.
bool HasWholeStructure(uint8_t* begin, uint8_t* end)
{
    BencParser tokens(begin, end);
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    BencToken token = tokens.Next(data, length);
    if (token != BencToken::ListStart && token != BencToken::DictStart) {
        return false;
    }
    std::string open(1, token == BencToken::DictStart ? 'd' : 'l');  // the containers not yet closed
    while (!open.empty()) {
        token = tokens.Next(data, length);
        if (token == BencToken::End) {
            open.pop_back();
            continue;
        }
        if (open.back() == 'd') {
            // A key, then its value.
            if (token != BencToken::String) {
                return false;
            }
            token = tokens.Next(data, length);
            if (token == BencToken::End) {
                return false;
            }
        }
        if (token == BencToken::Error || token == BencToken::EndOfInput) {
            return false;
        }
        if (token == BencToken::ListStart || token == BencToken::DictStart) {
            open.push_back(token == BencToken::DictStart ? 'd' : 'l');
        }
    }
    return true;
}

}  // namespace

bool ReadFolderDescription(ZarnHandle& source, FolderInfo& info)
{
    try {
        // Read through the open handle until a read comes back short, instead of asking for the
        // size first: a file handle's size query looks its path up again (a directory search,
        // several round trips to the file system), which costs more than the open, the read and
        // the parse together. A description fits the first buffer, so it takes one read; a
        // larger file gets a buffer of the bound + 1 bytes at once (each doubling on the way
        // would be fresh memory to touch and a copy), and one above the bound reads as absent
        // after bound + 1 bytes.
        ByteVector bytes(kFirstDescriptionRead);
        uint64_t filled = 0;
        for (;;) {
            if (filled == bytes.size()) {
                if (filled > static_cast<uint64_t>(kMaxFolderDescriptionBytes)) {
                    return false;
                }
                bytes.resize(kMaxFolderDescriptionBytes + 1);
            }
            const uint32_t room = static_cast<uint32_t>(bytes.size() - filled);
            const uint32_t delivered = source.Read(bytes.data() + filled, room);
            filled += delivered;
            if (delivered < room) {
                break;
            }
        }
        if (filled > static_cast<uint64_t>(kMaxFolderDescriptionBytes)) {
            return false;
        }
        // Bytes no read filled hold whatever the allocation held: never parse them.
        bytes.resize(filled);

        if (!HasWholeStructure(bytes.data(), bytes.data() + bytes.size())) {
            return false;
        }
        BencParser parser(bytes.data(), bytes.data() + bytes.size());
        BencValue description;
        if (!ParseBencode(description, parser)) {
            return false;
        }
        if (IntegerEntry(description, "branding") != 0) {
            return false;
        }
        FolderInfo read;
        read.type = IntegerEntry(description, "type");
        read.mode = IntegerEntry(description, "mode") != 0;
        read.disableRemove = IntegerEntry(description, "disable_remove_from_all_devices") != 0;
        read.owner = description.GetOwner();
        info = std::move(read);
        return true;
    } catch (...) {
        // Out of memory on a huge or hostile description: it reads as absent.
        return false;
    }
}

bool ReadFolderMetadata(std::wstring folder, FolderInfo& info)
{
    try {
        std::shared_ptr<ZarnHandle> source = OpenDescription(folder);
        return source != nullptr && ReadFolderDescription(*source, info);
    } catch (...) {
        return false;
    }
}
