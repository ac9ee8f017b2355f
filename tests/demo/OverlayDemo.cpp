// Stands in for Windows Explorer: finds the overlay identifiers registered under
// HKLM\...\ShellIconOverlayIdentifiers, creates each Quenlo Zarn one through COM in a
// single-threaded apartment, asks it for its icon and priority, and then asks every item of a
// folder tree which overlays it gets, exactly as the shell asks. Used by tools/demo.
//
// Usage: OverlayDemo.exe <folder>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kIdentifiersKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";
// The leading space belongs to the key name. It sorts before letters and digits, which brings
// these names forward in the sorted list.
constexpr wchar_t kProductPrefix[] = L" !Quenlo Zarn ";

// The object pointer is a plain COM pointer: copying the struct adds no reference, so wmain
// releases it once for each entry it keeps.
struct Overlay {
    std::wstring name;
    std::wstring clsid;
    IShellIconOverlayIdentifier* object = nullptr;
};

std::string Utf8(const std::wstring& text)
{
    // WideCharToMultiByte treats a length of zero as an error, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    // The first call just measures. The length is passed explicitly, so neither the count nor the
    // result includes a terminating null.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The shell reads the identifiers' names in sorted order; the first ones win the few slots.
std::vector<Overlay> RegisteredOverlays()
{
    std::vector<Overlay> overlays;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kIdentifiersKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return overlays;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // Set afresh on each turn, because the call takes the buffer's capacity here and
        // overwrites it with the length of the name.
        DWORD length = 256;
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        wchar_t clsid[64] = {};
        LONG size = sizeof clsid;
        // Reads the subkey's default value, which holds the CLSID as text; the size is in bytes,
        // not characters. An entry that cannot be read is skipped and the enumeration goes on.
        if (RegQueryValueW(key, name, clsid, &size) != ERROR_SUCCESS) {
            continue;
        }
        overlays.push_back({name, clsid, nullptr});
    }
    RegCloseKey(key);
    std::sort(overlays.begin(), overlays.end(), [](const Overlay& a, const Overlay& b) { return a.name < b.name; });
    return overlays;
}

// Turns the end of a registered name into the label printed for it; an ending it does not know is
// returned as it stands.
std::wstring Describe(const std::wstring& overlayName)
{
    // Takes what follows the last digit, so a name ending in 1RW gives RW. With no digit, npos + 1
    // wraps to 0 and the whole name is kept.
    const std::wstring suffix = overlayName.substr(overlayName.find_last_of(L"0123456789") + 1);
    if (suffix == L"RW") {
        return L"read-write folder";
    }
    if (suffix == L"RO") {
        return L"read-only folder";
    }
    if (suffix == L"Done") {
        return L"done";
    }
    return suffix;
}

// Lists a folder depth first, each folder ahead of its contents and siblings in sorted order. A
// folder that cannot be searched adds nothing.
void CollectItems(const std::wstring& folder, std::vector<std::wstring>& items)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    std::vector<std::wstring> names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(name);
        }
    } while (FindNextFileW(search, &found));
    // Closed before the recursion below, so a deep tree does not hold one search handle open per
    // level.
    FindClose(search);
    std::sort(names.begin(), names.end());
    for (const std::wstring& name : names) {
        const std::wstring path = folder + L"\\" + name;
        items.push_back(path);
        // The metadata folder is shown, its inside is not walked.
        if (name != L".zarn" && (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            CollectItems(path, items);
        }
    }
}

}  // namespace

// Returns 2 for wrong usage, 1 when COM does not start or no overlay object could be made, and 0
// otherwise.
int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: OverlayDemo.exe <folder>\n");
        return 2;
    }
    const std::wstring root = argv[1];
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        std::fprintf(stderr, "CoInitializeEx failed\n");
        return 1;
    }

    std::vector<Overlay> overlays;
    for (Overlay& overlay : RegisteredOverlays()) {
        // Searching backwards from position 0 can match just at the start, which makes this a
        // prefix test.
        if (overlay.name.rfind(kProductPrefix, 0) != 0) {
            continue;
        }
        CLSID clsid = {};
        if (CLSIDFromString(overlay.clsid.c_str(), &clsid) != NOERROR) {
            continue;
        }
        const HRESULT created = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellIconOverlayIdentifier,
                                                 reinterpret_cast<void**>(&overlay.object));
        if (FAILED(created)) {
            std::printf("  \"%s\" %s: CoCreateInstance failed, 0x%08lX\n", Utf8(overlay.name).c_str(),
                        Utf8(overlay.clsid).c_str(), static_cast<unsigned long>(created));
            continue;
        }
        // The copy takes over the one reference from CoCreateInstance; the temporary list goes
        // away without releasing it.
        overlays.push_back(overlay);
    }
    if (overlays.empty()) {
        std::printf("No Quenlo Zarn overlay identifier is registered.\n");
        CoUninitialize();
        return 1;
    }

    std::printf("Overlay identifiers the shell finds (HKLM\\%s):\n", Utf8(kIdentifiersKey).c_str());
    for (const Overlay& overlay : overlays) {
        wchar_t iconFile[MAX_PATH] = {};
        int index = 0;
        DWORD flags = 0;
        const HRESULT info = overlay.object->GetOverlayInfo(iconFile, MAX_PATH, &index, &flags);
        // Shown as the priority if the handler leaves the value unset.
        int priority = -1;
        overlay.object->GetPriority(&priority);
        std::string icon = SUCCEEDED(info) ? Utf8(iconFile) : "(none)";
        // The index has a meaning only when the handler sets this flag.
        if (SUCCEEDED(info) && (flags & ISIOI_ICONINDEX) != 0) {
            icon += ", icon #" + std::to_string(index);
        }
        std::printf("  \"%s\" %s\n      %-18s icon %s, priority %d\n", Utf8(overlay.name).c_str(),
                    Utf8(overlay.clsid).c_str(), Utf8(Describe(overlay.name)).c_str(), icon.c_str(), priority);
    }

    std::vector<std::wstring> items;
    CollectItems(root, items);
    std::printf("\nWhat the shell would draw on each item of %s:\n", Utf8(root).c_str());
    size_t width = 0;
    for (const std::wstring& item : items) {
        // Each item starts with the root and a backslash, so this is the length of the relative
        // path. A root of 4 characters and an item of 10 give 5.
        width = std::max(width, item.size() - root.size() - 1);
    }
    for (const std::wstring& item : items) {
        std::wstring drawn;
        const DWORD attributes = GetFileAttributesW(item.c_str());
        for (const Overlay& overlay : overlays) {
            // S_FALSE is a success code too, so the answer is compared with S_OK instead of being
            // tested with SUCCEEDED. Several overlays may claim one item, and their labels are
            // joined in name order.
            if (overlay.object->IsMemberOf(item.c_str(), attributes) == S_OK) {
                drawn += (drawn.empty() ? L"" : L" + ") + Describe(overlay.name);
            }
        }
        const std::string relative = Utf8(item.substr(root.size() + 1));
        std::printf("  %-*s  %s\n", static_cast<int>(width), relative.c_str(),
                    drawn.empty() ? "-" : Utf8(drawn).c_str());
    }

    // The objects must go before CoUninitialize, which can unload the libraries that hold their
    // code.
    for (const Overlay& overlay : overlays) {
        overlay.object->Release();
    }
    CoUninitialize();
    return 0;
}
