// A host program in C, with no C++ runtime and no thread library of its own: what it meets of
// exception handling and process-wide state after loading the library comes from the library.
// The end-to-end tests start it; it prints one line saying what it saw and exits 0 when that is
// what a host should see.
//
//   PlainCHost out-of-memory DLL CLSID RUNTIME before|after|none
//       loads the compiler runtime RUNTIME (a shared libgcc) before or after the library, or not
//       at all, and asks the done overlay about a path while no memory is left to copy it:
//       the answer must be S_FALSE, and the process must live on, also through FreeLibrary.
//   PlainCHost thread-naming DLL|- CLSID
//       loads the library (not for "-") and makes an object, then raises the debugger's
//       thread-naming exception 0x406D1388 with no handler of its own: the unhandled-exception
//       filter installed here must see it.
//   PlainCHost cycles DLL CLSID COUNT
//       COUNT times: load the library, make the done overlay's class factory and one object,
//       release both, free the library. The system libraries it imports stay loaded.

#define COBJMACROS
#include <windows.h>
#include <objbase.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFunction)(REFCLSID, REFIID, void**);

// The shell's overlay interface as C sees it (the SDK's header declares it for C++ only).
typedef struct OverlayIdentifier OverlayIdentifier;
typedef struct {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(OverlayIdentifier*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(OverlayIdentifier*);
    ULONG(STDMETHODCALLTYPE* Release)(OverlayIdentifier*);
    HRESULT(STDMETHODCALLTYPE* IsMemberOf)(OverlayIdentifier*, PCWSTR path, DWORD attributes);
    HRESULT(STDMETHODCALLTYPE* GetOverlayInfo)(OverlayIdentifier*, PWSTR iconFile, int capacity, int* index,
                                               DWORD* flags);
    HRESULT(STDMETHODCALLTYPE* GetPriority)(OverlayIdentifier*, int* priority);
} OverlayIdentifierVtbl;
struct OverlayIdentifier {
    const OverlayIdentifierVtbl* lpVtbl;
};
// IID_IShellIconOverlayIdentifier, {0C6C4200-C589-11D0-999A-00C04FD655E1}.
static const IID kOverlayIdentifierId = {0x0c6c4200, 0xc589, 0x11d0, {0x99, 0x9a, 0x00, 0xc0, 0x4f, 0xd6, 0x55, 0xe1}};

static GetClassObjectFunction FindGetClassObject(HMODULE library)
{
    GetClassObjectFunction function = NULL;
    FARPROC found = library != NULL ? GetProcAddress(library, "DllGetClassObject") : NULL;
    memcpy(&function, &found, sizeof function);
    return function;
}

// Creates one object of the class through its factory; null when any step fails.
static OverlayIdentifier* CreateOverlay(HMODULE library, const CLSID* classId)
{
    GetClassObjectFunction getClassObject = FindGetClassObject(library);
    IClassFactory* factory = NULL;
    OverlayIdentifier* overlay = NULL;
    if (getClassObject == NULL || FAILED(getClassObject(classId, &IID_IClassFactory, (void**)&factory))) {
        return NULL;
    }
    if (FAILED(IClassFactory_CreateInstance(factory, NULL, &kOverlayIdentifierId, (void**)&overlay))) {
        overlay = NULL;
    }
    IClassFactory_Release(factory);
    return overlay;
}

// Loads a library with its dependencies searched in its own folder first (winpthreads beside a
// posix-model libgcc).
static HMODULE LoadBeside(const wchar_t* path)
{
    return LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// ---- out-of-memory --------------------------------------------------------------------------

// Address space reserved to leave none free, so that no allocation of a few MiB can succeed.
#define MAX_RESERVATIONS 65536
static void* g_reservations[MAX_RESERVATIONS];
static int g_reservationCount = 0;

// Meant for a 32-bit process: a 64-bit one has far too much to reserve.
static void ReserveAllAddressSpace(void)
{
    SIZE_T size = (SIZE_T)1 << 30;
    while (size >= 65536 && g_reservationCount < MAX_RESERVATIONS) {
        void* block = VirtualAlloc(NULL, size, MEM_RESERVE, PAGE_NOACCESS);
        if (block != NULL) {
            g_reservations[g_reservationCount++] = block;
        } else {
            size /= 2;
        }
    }
}

static void ReleaseAddressSpace(void)
{
    while (g_reservationCount > 0) {
        VirtualFree(g_reservations[--g_reservationCount], 0, MEM_RELEASE);
    }
}

static int OutOfMemory(const wchar_t* dll, const CLSID* classId, const wchar_t* runtime, const wchar_t* order)
{
    const int before = wcscmp(order, L"before") == 0;
    const int after = wcscmp(order, L"after") == 0;
    if (before && LoadBeside(runtime) == NULL) {
        printf("cannot load the runtime (error %lu)\n", GetLastError());
        return 10;
    }
    HMODULE library = LoadLibraryW(dll);
    if (library == NULL) {
        printf("cannot load the library (error %lu)\n", GetLastError());
        return 11;
    }
    if (after && LoadBeside(runtime) == NULL) {
        printf("cannot load the runtime (error %lu)\n", GetLastError());
        return 10;
    }
    OverlayIdentifier* overlay = CreateOverlay(library, classId);
    if (overlay == NULL) {
        printf("no overlay object\n");
        return 12;
    }
    // 4 Mi characters: copying them takes 8 MiB in one piece, and there is no such piece left.
    const size_t length = (size_t)4 << 20;
    wchar_t* path = (wchar_t*)malloc((length + 1) * sizeof(wchar_t));
    if (path == NULL) {
        printf("no memory for the path\n");
        return 13;
    }
    wcscpy(path, L"C:\\");
    wmemset(path + 3, L'a', length - 3);
    path[length] = L'\0';
    fflush(stdout);

    ReserveAllAddressSpace();
    const HRESULT answer = overlay->lpVtbl->IsMemberOf(overlay, path, 0);
    ReleaseAddressSpace();

    printf("IsMemberOf answered 0x%08lx with the runtime loaded %ls\n", (unsigned long)answer, order);
    fflush(stdout);
    overlay->lpVtbl->Release(overlay);
    free(path);
    // The library takes back at unload what it registered at load.
    if (!FreeLibrary(library)) {
        printf("FreeLibrary failed (error %lu)\n", GetLastError());
        return 14;
    }
    return answer == S_FALSE ? 0 : 1;
}

// ---- thread-naming --------------------------------------------------------------------------

#define THREAD_NAMING_EXCEPTION 0x406D1388
static volatile LONG g_filterSawThreadNaming = 0;

static LONG WINAPI RecordUnhandled(EXCEPTION_POINTERS* pointers)
{
    if (pointers->ExceptionRecord->ExceptionCode == THREAD_NAMING_EXCEPTION) {
        g_filterSawThreadNaming = 1;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

static int ThreadNaming(const wchar_t* dll, const CLSID* classId)
{
    // Should anything else go unhandled, no error dialog or debugger is started for it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(&RecordUnhandled);
    if (wcscmp(dll, L"-") != 0) {
        HMODULE library = LoadLibraryW(dll);
        OverlayIdentifier* overlay = library != NULL ? CreateOverlay(library, classId) : NULL;
        if (overlay == NULL) {
            printf("cannot load the library or make an object (error %lu)\n", GetLastError());
            return 11;
        }
        overlay->lpVtbl->Release(overlay);
    }
    // The record a debugger reads: type 0x1000, the name, the thread (-1: this one), flags.
    ULONG_PTR info[4] = {0x1000, (ULONG_PTR) "named by the host", (ULONG_PTR)-1, 0};
    RaiseException(THREAD_NAMING_EXCEPTION, 0, 4, info);
    printf("the unhandled-exception filter %s the thread-naming exception\n",
           g_filterSawThreadNaming ? "saw" : "did not see");
    return g_filterSawThreadNaming ? 0 : 1;
}

// ---- cycles ---------------------------------------------------------------------------------

static int Cycles(const wchar_t* dll, const CLSID* classId, long count)
{
    // The system libraries the library imports stay loaded, as in any host that shows shell
    // views: only the library itself comes and goes.
    const wchar_t* const held[] = {L"advapi32.dll", L"shell32.dll", L"shlwapi.dll", L"ws2_32.dll"};
    for (size_t i = 0; i < sizeof held / sizeof held[0]; ++i) {
        LoadLibraryW(held[i]);
    }
    for (long i = 0; i < count; ++i) {
        HMODULE library = LoadLibraryW(dll);
        if (library == NULL) {
            printf("cycle %ld: cannot load the library (error %lu)\n", i, GetLastError());
            return 1;
        }
        OverlayIdentifier* overlay = CreateOverlay(library, classId);
        if (overlay == NULL) {
            printf("cycle %ld: no overlay object\n", i);
            return 1;
        }
        overlay->lpVtbl->Release(overlay);
        if (!FreeLibrary(library)) {
            printf("cycle %ld: FreeLibrary failed (error %lu)\n", i, GetLastError());
            return 1;
        }
    }
    printf("%ld cycles completed\n", count);
    return 0;
}

int wmain(int argc, wchar_t** argv)
{
    CLSID classId;
    if (argc >= 4 && CLSIDFromString(argv[3], &classId) != NOERROR) {
        printf("not a class identifier: %ls\n", argv[3]);
        return 2;
    }
    if (argc == 6 && wcscmp(argv[1], L"out-of-memory") == 0) {
        return OutOfMemory(argv[2], &classId, argv[4], argv[5]);
    }
    if (argc == 4 && wcscmp(argv[1], L"thread-naming") == 0) {
        return ThreadNaming(argv[2], &classId);
    }
    if (argc == 5 && wcscmp(argv[1], L"cycles") == 0) {
        return Cycles(argv[2], &classId, wcstol(argv[4], NULL, 10));
    }
    printf("usage: PlainCHost out-of-memory DLL CLSID RUNTIME before|after|none\n"
           "       PlainCHost thread-naming DLL|- CLSID\n"
           "       PlainCHost cycles DLL CLSID COUNT\n");
    return 2;
}
