#include "shellext/FolderInfo.h"

#include "fs/util/FileHandle.h"
#include "fs/util/PathVector.h"
#include "fs/util/StreamHandle.h"
#include "util/bencode/BencValue.h"
#include "util/string/ByteVector.h"

#include <memory>

// The one place the marker stream is named.
const wchar_t kMarkerStreamName[] = L"com.quenlo.zarn";

namespace {

constexpr int32_t kReadExisting = 0;  // open mode: read an existing file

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
    const std::wstring metadata = folder + L"\\.zarn\\";
    std::shared_ptr<ZarnHandle> source = std::make_shared<FileHandle>(metadata + L"FolderType");
    source->Open(kReadExisting, false, 0, 0, false);
    if (source->IsOpen()) {
        return source;
    }
    for (const wchar_t* streamName : {kMarkerStreamName, L"_TYPE"}) {
        source.reset();  // the source that did not open goes before the next is made
        source = std::make_shared<StreamHandle>(PathVector(metadata + L"ID\\" + streamName, 0));
        source->Open(kReadExisting, false, 0, 0, false);
        if (source->IsOpen()) {
            return source;
        }
    }
    return nullptr;
}

}  // namespace

bool ReadFolderDescription(ZarnHandle& source, FolderInfo& info)
{
    try {
        const int64_t size = source.Size();
        if (size <= 0 || size > kMaxFolderDescriptionBytes) {
            return false;
        }
        ByteVector bytes(static_cast<uint64_t>(size));
        const uint32_t delivered = source.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
        // Bytes the read did not fill hold whatever the allocation held: never parse them.
        bytes.resize(delivered);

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
