#include "support/SmallStack.h"

#include "core/UniqueResource.h"

#include <malloc.h>

#include <cstdint>

namespace zarn_test {

namespace {

struct SmallStackCall {
    size_t stackBytes;
    std::function<void()> call;
};

DWORD WINAPI SmallStackThread(void* parameter)
{
    const auto* work = static_cast<const SmallStackCall*>(parameter);
    // The bottom of this thread's stack reservation is the base of the region this frame is in.
    MEMORY_BASIC_INFORMATION region = {};
    VirtualQuery(&region, &region, sizeof region);
    const size_t left = reinterpret_cast<uintptr_t>(&region) - reinterpret_cast<uintptr_t>(region.AllocationBase);
    if (left > work->stackBytes) {
        // Probed page by page as it is taken, so the stack's guard page moves down in order.
        auto* surplus = static_cast<volatile char*>(alloca(left - work->stackBytes));
        surplus[0] = 0;
    }
    work->call();
    return 0;
}

}  // namespace

bool RunOnSmallStack(const std::function<void()>& call, size_t stackBytes, DWORD timeoutMs)
{
    // Owned by the thread: a call that overruns the limit keeps its state alive.
    auto* work = new SmallStackCall{stackBytes, call};
    UniqueHandle thread(
        CreateThread(nullptr, stackBytes, SmallStackThread, work, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread) {
        delete work;
        return false;
    }
    if (WaitForSingleObject(thread.get(), timeoutMs) != WAIT_OBJECT_0) {
        thread.release();
        return false;
    }
    delete work;
    return true;
}

}  // namespace zarn_test
