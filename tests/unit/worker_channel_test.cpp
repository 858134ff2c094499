// A worker channel comes only with its cancel event: without it a Stop could not end the
// worker's wait for an echo reply. The event really cannot be created here: the process
// runs out of descriptors for a moment.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>

#include "core/worker_channel.h"
#include "sys/errors.h"

namespace {

using corvane::DialogShared;
using corvane::WorkerChannel;

// Lowers the process's descriptor limit to the lowest free descriptor, so that no new
// descriptor can be opened, and restores it afterwards.
class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        m_active = ::getrlimit(RLIMIT_NOFILE, &m_saved) == 0;
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (!m_active || lowestFree < 0) {
            m_active = false;
            return;
        }
        ::close(lowestFree);
        rlimit lowered = m_saved;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        m_active = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~NoFreeDescriptors() {
        if (m_active) {
            ::setrlimit(RLIMIT_NOFILE, &m_saved);
        }
    }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

    bool Active() const { return m_active; }

private:
    rlimit m_saved{};
    bool m_active = false;
};

TEST(WorkerChannelTest, NoChannelWhenItsCancelEventCannotBeCreated) {
    auto shared = std::make_shared<DialogShared>();
    // A channel made first, while descriptors are free, leaves the undefined-behaviour
    // sanitizer's type checks of the same calls in its cache: on a miss the check itself
    // needs a descriptor, and would report a fault that is not there while none is free.
    ASSERT_NE(WorkerChannel::Create(shared, {}), nullptr);
    {
        NoFreeDescriptors exhausted;
        ASSERT_TRUE(exhausted.Active()) << "the descriptor limit could not be lowered";
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(probe, -1) << "a descriptor could still be opened";
        sys::SetLastError(sys::ERROR_SUCCESS);
        EXPECT_EQ(WorkerChannel::Create(shared, {}), nullptr);
        EXPECT_NE(sys::GetLastError(), sys::ERROR_SUCCESS);
    }
    const auto channel = WorkerChannel::Create(shared, {});
    ASSERT_NE(channel, nullptr);
    EXPECT_NE(channel->CancelEvent(), nullptr);
}

}  // namespace
