#include "support/SmallStack.h"

#include "core/UniqueResource.h"

namespace zarn_test {

namespace {

struct SmallStackCall {
    std::function<void()> call;
};

DWORD WINAPI SmallStackThread(void* parameter)
{
    static_cast<SmallStackCall*>(parameter)->call();
    return 0;
}

}  // namespace

bool RunOnSmallStack(const std::function<void()>& call, size_t stackBytes, DWORD timeoutMs)
{
    // Owned by the thread: a call that overruns the limit keeps its state alive.
    auto* work = new SmallStackCall{call};
    UniqueHandle thread(CreateThread(nullptr, stackBytes, SmallStackThread, work, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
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
