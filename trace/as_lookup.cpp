#include "trace/as_lookup.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

#include "core/text_format.h"
#include "core/worker_thread.h"
#include "sys/errors.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::u16string_view kOriginZone = u"origin.asn.cymru.com";
constexpr std::u16string_view kOrigin6Zone = u"origin6.asn.cymru.com";
constexpr std::u16string_view kAsZone = u".asn.cymru.com";

constexpr char16_t kReplacement = u'\uFFFD';
constexpr std::size_t kMaxAsDigits = 10;  // 4294967295

enum class Progress { Queued, Asking, Answered, NoAnswer };

bool IsHidden(char16_t unit) {
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029
           || unit == 0x200E || unit == 0x200F || (unit >= 0x202A && unit <= 0x202E)
           || (unit >= 0x2066 && unit <= 0x2069);
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

std::u16string_view Trimmed(std::u16string_view text) {
    while (!text.empty() && text.front() == u' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == u' ') {
        text.remove_suffix(1);
    }
    return text;
}

// The fields of a record's text, split at every "|" and trimmed of spaces.
std::vector<std::u16string_view> Fields(std::u16string_view text) {
    std::vector<std::u16string_view> fields;
    for (;;) {
        const std::size_t bar = text.find(u'|');
        fields.push_back(Trimmed(text.substr(0, bar)));
        if (bar == std::u16string_view::npos) {
            return fields;
        }
        text.remove_prefix(bar + 1);
    }
}

// 1 to 10 ASCII digits whose value fits 32 bits.
std::optional<std::uint32_t> AsNumber(std::u16string_view digits) {
    if (digits.empty() || digits.size() > kMaxAsDigits) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char16_t unit : digits) {
        if (unit < u'0' || unit > u'9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(unit - u'0');
    }
    if (value > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// At most `limit` units of `text`, not ending inside a surrogate pair.
std::u16string CutTo(std::u16string text, std::size_t limit) {
    if (text.size() > limit) {
        text.resize(limit);
        if (!text.empty() && IsHighSurrogate(text.back())) {
            text.pop_back();
        }
    }
    return text;
}

char16_t HexDigit(unsigned value) {
    return static_cast<char16_t>(value < 10 ? u'0' + value : u'a' + (value - 10));
}

}  // namespace

// --- Names and answers -----------------------------------------------------------------------

std::u16string OriginQueryName(const IpAddress& address) {
    std::u16string name;
    if (address.family == IpAddress::Family::V4) {
        for (int i = 3; i >= 0; --i) {
            name += Decimal(address.bytes[static_cast<std::size_t>(i)]);
            name += u'.';
        }
        name += kOriginZone;
    } else if (address.family == IpAddress::Family::V6) {
        for (auto byte = address.bytes.rbegin(); byte != address.bytes.rend(); ++byte) {
            name += HexDigit(*byte & 0x0Fu);
            name += u'.';
            name += HexDigit(static_cast<unsigned>(*byte) >> 4);
            name += u'.';
        }
        name += kOrigin6Zone;
    }
    return name;
}

std::u16string AsNameQueryName(std::uint32_t asNumber) {
    return u"AS" + Decimal(asNumber) + std::u16string(kAsZone);
}

std::u16string AnswerText(std::u16string_view text) {
    std::u16string clean;
    clean.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            clean += unit;
            clean += text[++i];
        } else if (IsHidden(unit) || IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            clean += kReplacement;
        } else {
            clean += unit;
        }
    }
    return clean;
}

std::optional<std::uint32_t> ParseOriginAnswer(std::u16string_view text) {
    if (text.size() > kMaxAnswerTextLength) {
        return std::nullopt;
    }
    const std::vector<std::u16string_view> fields = Fields(text);
    if (fields.size() < 2) {
        return std::nullopt;
    }
    // Every AS of the first field must be a number, though only the first is kept.
    std::optional<std::uint32_t> first;
    std::u16string_view list = fields.front();
    while (!list.empty()) {
        const std::size_t space = list.find(u' ');
        const std::optional<std::uint32_t> number = AsNumber(list.substr(0, space));
        if (!number) {
            return std::nullopt;
        }
        if (!first) {
            first = number;
        }
        list = space == std::u16string_view::npos ? std::u16string_view{} : Trimmed(list.substr(space));
    }
    if (!first || *first == 0) {  // AS 0 originates nothing
        return std::nullopt;
    }
    return first;
}

std::optional<std::u16string> ParseAsNameAnswer(std::u16string_view text, std::uint32_t asNumber) {
    if (text.size() > kMaxAnswerTextLength) {
        return std::nullopt;
    }
    const std::vector<std::u16string_view> fields = Fields(text);
    if (fields.size() < 5 || AsNumber(fields.front()) != asNumber) {
        return std::nullopt;
    }
    // A name may hold a "|" of its own: it is all that follows the fourth one.
    std::u16string_view rest = text;
    for (int bars = 0; bars < 4; ++bars) {
        rest.remove_prefix(rest.find(u'|') + 1);
    }
    std::u16string name = CutTo(AnswerText(Trimmed(rest)), kMaxAsNameLength);
    if (name.empty()) {
        return std::nullopt;
    }
    return name;
}

// --- The service -----------------------------------------------------------------------------

// What the look-up threads share with the run. It holds plain data and the DNS library's
// entry points, never a handle, so a thread that outlives the run (still inside a query when
// the run ended) releases nothing of the system's when it lets go of the last reference.
struct AsLookup::Shared {
    struct Origin {
        IpAddress address;
        Progress progress = Progress::Queued;
        std::uint32_t number = 0;
        Clock::time_point deadline;
    };
    struct Name {
        std::uint32_t number = 0;
        Progress progress = Progress::Queued;
        std::u16string name;
        Clock::time_point deadline;
    };
    struct Job {
        bool origin = true;
        std::size_t index = 0;  // into origins or names
    };

    // Set once, before any thread starts.
    AsLookupOptions options;
    sys::PFN_DnsQuery_W* query = nullptr;
    sys::PFN_DnsRecordListFree* free = nullptr;

    mutable std::mutex mutex;
    bool abandoned = false;
    std::size_t running = 0;  // threads started and not yet ended
    std::deque<Job> queue;
    std::vector<Origin> origins;
    std::vector<Name> names;

    // The texts of the TXT records of one answer, each record's strings joined. Nothing on
    // any failure; the name server's status does not matter beyond that.
    std::vector<std::u16string> AskTexts(const std::u16string& name) const;
    // Takes the answer to a job, under the lock.
    void Settle(const Job& job, const std::vector<std::u16string>& texts);
    void QueueName(std::uint32_t number);
};

std::vector<std::u16string> AsLookup::Shared::AskTexts(const std::u16string& name) const {
    // The extra argument is the system's IP4_ARRAY: a count, then that many addresses.
    std::vector<sys::DWORD> serverArray;
    void* extra = nullptr;
    if (!options.servers.empty()) {
        serverArray.push_back(static_cast<sys::DWORD>(options.servers.size()));
        serverArray.insert(serverArray.end(), options.servers.begin(), options.servers.end());
        extra = serverArray.data();
    }
    sys::DNS_RECORD* records = nullptr;
    const sys::DNS_STATUS status =
        query(name.c_str(), sys::DNS_TYPE_TEXT, sys::DNS_QUERY_STANDARD, extra, &records, nullptr);
    std::vector<std::u16string> texts;
    if (status == 0) {
        for (const sys::DNS_RECORD* record = records; record != nullptr; record = record->pNext) {
            if (record->wType != sys::DNS_TYPE_TEXT || record->Data.TXT.pStringArray == nullptr) {
                continue;  // the CNAMEs on the way, for one
            }
            std::u16string text;
            for (sys::DWORD i = 0; i < record->Data.TXT.dwStringCount && text.size() <= kMaxAnswerTextLength; ++i) {
                if (const sys::WCHAR* part = record->Data.TXT.pStringArray[i]; part != nullptr) {
                    text += part;
                }
            }
            texts.push_back(std::move(text));
        }
    }
    if (records != nullptr) {
        free(records, sys::DnsFreeRecordList);
    }
    return texts;
}

void AsLookup::Shared::QueueName(std::uint32_t number) {
    const bool known = std::any_of(names.begin(), names.end(), [&](const Name& n) { return n.number == number; });
    if (known || names.size() >= options.maxAddresses) {
        return;
    }
    names.push_back(Name{number, Progress::Queued, {}, Clock::now() + options.deadline});
    queue.push_back(Job{false, names.size() - 1});
}

void AsLookup::Shared::Settle(const Job& job, const std::vector<std::u16string>& texts) {
    const bool late = Clock::now() >= (job.origin ? origins[job.index].deadline : names[job.index].deadline);
    if (job.origin) {
        Origin& entry = origins[job.index];
        entry.progress = Progress::NoAnswer;
        for (const std::u16string& text : texts) {
            if (const std::optional<std::uint32_t> number = ParseOriginAnswer(text); number && !late) {
                entry.number = *number;
                entry.progress = Progress::Answered;
                QueueName(*number);
                break;
            }
        }
        return;
    }
    Name& entry = names[job.index];
    entry.progress = Progress::NoAnswer;
    for (const std::u16string& text : texts) {
        if (std::optional<std::u16string> name = ParseAsNameAnswer(text, entry.number); name && !late) {
            entry.name = std::move(*name);
            entry.progress = Progress::Answered;
            break;
        }
    }
}

void AsLookup::Work(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        if (shared->abandoned || shared->queue.empty()) {
            --shared->running;
            return;
        }
        const Shared::Job job = shared->queue.front();
        shared->queue.pop_front();
        std::u16string name;
        if (job.origin) {
            Shared::Origin& entry = shared->origins[job.index];
            if (Clock::now() >= entry.deadline) {
                entry.progress = Progress::NoAnswer;  // waited its whole time in the queue
                continue;
            }
            entry.progress = Progress::Asking;
            name = OriginQueryName(entry.address);
        } else {
            Shared::Name& entry = shared->names[job.index];
            if (Clock::now() >= entry.deadline) {
                entry.progress = Progress::NoAnswer;
                continue;
            }
            entry.progress = Progress::Asking;
            name = AsNameQueryName(entry.number);
        }
        lock.unlock();
        const std::vector<std::u16string> texts = shared->AskTexts(name);
        lock.lock();
        shared->Settle(job, texts);
    }
}

AsLookup::AsLookup(AsLookupOptions options)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->options = std::move(options);
    m_shared->options.threads = std::max<std::size_t>(m_shared->options.threads, 1);
    m_module = sys::LoadLibraryW(sys::kDnsApiModule);
    if (m_module != nullptr) {
        m_shared->query = reinterpret_cast<sys::PFN_DnsQuery_W*>(sys::GetProcAddress(m_module, "DnsQuery_W"));
        m_shared->free =
            reinterpret_cast<sys::PFN_DnsRecordListFree*>(sys::GetProcAddress(m_module, "DnsRecordListFree"));
    }
}

AsLookup::~AsLookup() {
    bool inside = false;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->abandoned = true;
        m_shared->queue.clear();
        inside = m_shared->running > 0;
    }
    // A thread still inside a query may yet call the library; its module then stays loaded
    // (the process holds it anyway while that thread runs), rather than being freed under it.
    if (m_module != nullptr && !inside) {
        sys::FreeLibrary(m_module);
    }
    // The threads' handles are the run's to close; the threads themselves hold none.
    std::lock_guard threadsLock(m_threadsMutex);
    m_threads.clear();
}

void AsLookup::Request(const IpAddress& address) {
    if (address.Empty()) {
        return;
    }
    {
        std::lock_guard lock(m_shared->mutex);
        std::vector<Shared::Origin>& origins = m_shared->origins;
        const bool known = std::any_of(origins.begin(), origins.end(), [&](const Shared::Origin& o) {
            return o.address.family == address.family && o.address.bytes == address.bytes;
        });
        if (known || origins.size() >= m_shared->options.maxAddresses) {
            return;
        }
        Shared::Origin entry;
        entry.address.family = address.family;
        entry.address.bytes = address.bytes;
        entry.deadline = Clock::now() + m_shared->options.deadline;
        if (m_shared->query == nullptr || m_shared->free == nullptr) {
            entry.progress = Progress::NoAnswer;  // no DNS library, no look-up
            origins.push_back(entry);
            return;
        }
        origins.push_back(entry);
        m_shared->queue.push_back(Shared::Job{true, origins.size() - 1});
    }
    StartThreadIfNeeded();
}

void AsLookup::StartThreadIfNeeded() {
    std::lock_guard threadsLock(m_threadsMutex);
    std::erase_if(m_threads, [](const std::unique_ptr<WorkerThread>& thread) { return thread->Finished(); });
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->running >= m_shared->options.threads) {
            return;  // a running thread takes the job when it is done with its own
        }
        ++m_shared->running;
    }
    std::unique_ptr<WorkerThread> thread = WorkerThread::Start([shared = m_shared] { Work(shared); });
    if (thread) {
        m_threads.push_back(std::move(thread));
        return;
    }
    // No thread now: the job waits for the next request's thread, or runs out its deadline.
    std::lock_guard lock(m_shared->mutex);
    --m_shared->running;
}

std::optional<AsInfo> AsLookup::Find(const IpAddress& address) const {
    std::lock_guard lock(m_shared->mutex);
    for (const Shared::Origin& origin : m_shared->origins) {
        if (origin.address.family != address.family || origin.address.bytes != address.bytes) {
            continue;
        }
        if (origin.progress != Progress::Answered) {
            return std::nullopt;
        }
        AsInfo info;
        info.number = origin.number;
        for (const Shared::Name& name : m_shared->names) {
            if (name.number == origin.number && name.progress == Progress::Answered) {
                info.name = name.name;
            }
        }
        return info;
    }
    return std::nullopt;
}

}  // namespace corvane
