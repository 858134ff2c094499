#include "trace/report_names.h"

#include <algorithm>
#include <condition_variable>

#include "core/reverse_name.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

// Distinct answering nodes whose names are looked up; a network that answers from ever
// new addresses does not get a thread for each.
constexpr std::size_t kMaxNameLookups = 64;
// How often a wait for names looks at whether the run was stopped.
constexpr std::chrono::milliseconds kStopPoll{10};

}  // namespace

// All that a look-up thread holds: plain memory, nothing whose end reaches the system layer.
struct ReportNames::Book {
    struct Entry {
        IpAddress address;
        std::optional<std::u16string> name;
        bool done = false;
        Clock::time_point deadline;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> entries;
    sys::DWORD deadlineMs = 0;
    bool abandoned = false;
};

ReportNames::ReportNames(sys::DWORD deadlineMs)
    : m_book(std::make_shared<Book>()) {
    m_book->deadlineMs = deadlineMs;
}

ReportNames::~ReportNames() {
    Abandon();
}

void ReportNames::LookUp(const IpAddress& address) {
    std::size_t index = 0;
    {
        std::lock_guard lock(m_book->mutex);
        if (m_book->abandoned || m_book->entries.size() >= kMaxNameLookups ||
            std::any_of(m_book->entries.begin(), m_book->entries.end(),
                        [&](const Book::Entry& e) { return e.address == address; })) {
            return;
        }
        m_book->entries.push_back(Book::Entry{address, std::nullopt, false,
                                              Clock::now() + std::chrono::milliseconds(m_book->deadlineMs)});
        index = m_book->entries.size() - 1;
    }
    auto thread = WorkerThread::Start([book = m_book, address, index] {
        {
            std::lock_guard lock(book->mutex);
            if (book->abandoned) {
                return;
            }
        }
        const sys::HOSTENT* entry = ReverseEntry(address);
        // The name is read out under the lock that Abandon takes, so once the run has given
        // up on it nothing here touches the system layer again.
        std::lock_guard lock(book->mutex);
        if (book->abandoned) {
            return;
        }
        book->entries[index].name = ReverseEntryName(entry);
        book->entries[index].done = true;
        book->changed.notify_all();
    });
    if (!thread) {
        std::lock_guard lock(m_book->mutex);
        m_book->entries[index].done = true;  // no thread, no name
        return;
    }
    std::lock_guard lock(m_threadsMutex);
    m_threads.push_back(std::move(thread));
}

void ReportNames::AwaitDue(const std::function<bool()>& stopped) {
    std::unique_lock lock(m_book->mutex);
    for (;;) {
        const Clock::time_point now = Clock::now();
        Clock::time_point latest = now;
        for (const Book::Entry& entry : m_book->entries) {
            if (!entry.done) {
                latest = std::max(latest, entry.deadline);
            }
        }
        if (latest <= now || (stopped && stopped())) {
            return;
        }
        m_book->changed.wait_for(lock, std::min<Clock::duration>(latest - now, kStopPoll));
    }
}

std::optional<std::u16string> ReportNames::NameOf(const IpAddress& address) const {
    std::lock_guard lock(m_book->mutex);
    for (const Book::Entry& entry : m_book->entries) {
        if (entry.address == address && entry.done && entry.name && !entry.name->empty()) {
            return entry.name;
        }
    }
    return std::nullopt;
}

void ReportNames::Abandon() {
    {
        std::lock_guard lock(m_book->mutex);
        m_book->abandoned = true;
    }
    std::vector<std::unique_ptr<WorkerThread>> threads;
    {
        std::lock_guard lock(m_threadsMutex);
        threads.swap(m_threads);
    }
    threads.clear();  // the handles; a thread still in its look-up runs on, holding only the book
}

}  // namespace corvane
