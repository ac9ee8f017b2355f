#pragma once
// Running out of memory on purpose: a test program linked with AllocationLimit.cpp gets a global
// operator new that counts the blocks it hands out and can be told to refuse allocations.

namespace zarn_test {

// While one lives, the first `allowed` allocations through operator new succeed and every later
// one throws std::bad_alloc (new (std::nothrow) answers null). One at a time, on one thread.
class AllocationLimit {
public:
    explicit AllocationLimit(long allowed);
    ~AllocationLimit();
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;
};

// Blocks that operator new handed out and that are not freed yet.
long LiveAllocations();

// Allocations refused since the latest AllocationLimit was set (kept after it ends): whether the
// operation it limited actually ran short.
long RefusedAllocations();

// Runs body under an AllocationLimit of `allowed` and answers whether an exception left it.
// Whatever the test checks is best checked afterwards: a failed check allocates too.
template <typename Body>
bool ThrowsUnderAllocationLimit(long allowed, Body&& body)
{
    AllocationLimit limit(allowed);
    try {
        body();
    } catch (...) {
        return true;
    }
    return false;
}

}  // namespace zarn_test
