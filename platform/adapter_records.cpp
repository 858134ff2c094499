#include "platform/adapter_records.h"

#include <cstddef>
#include <cstring>

#include "sys/errors.h"

namespace sys::platform {

namespace {

constexpr std::size_t Aligned(std::size_t size) {
    constexpr std::size_t alignment = alignof(std::max_align_t);
    return (size + alignment - 1) / alignment * alignment;
}

std::size_t SizeOf(const AdapterInfo& adapter) {
    return Aligned(sizeof(IP_ADAPTER_ADDRESSES)) + Aligned(adapter.name.size() + 1)
           + Aligned((adapter.friendlyName.size() + 1) * sizeof(WCHAR))
           + adapter.ipv6.size() * (Aligned(sizeof(IP_ADAPTER_UNICAST_ADDRESS)) + Aligned(sizeof(SOCKADDR_IN6)))
           + adapter.ipv4.size() * (Aligned(sizeof(IP_ADAPTER_UNICAST_ADDRESS)) + Aligned(sizeof(SOCKADDR_IN)));
}

// Lays the records out one after another in a buffer that SizeOf has measured.
class Writer {
public:
    explicit Writer(void* buffer)
        : m_next(static_cast<std::byte*>(buffer)) {}

    template <typename T>
    T* Place(std::size_t size) {
        void* where = m_next;
        m_next += Aligned(size);
        std::memset(where, 0, size);
        return static_cast<T*>(where);
    }

    template <typename T>
    T* Copy(const T* from, std::size_t count) {
        T* to = Place<T>(count * sizeof(T));
        std::memcpy(to, from, count * sizeof(T));
        return to;
    }

    template <typename SockAddr>
    void AddUnicast(IP_ADAPTER_UNICAST_ADDRESS**& link, const SockAddr& address) {
        auto* unicast = Place<IP_ADAPTER_UNICAST_ADDRESS>(sizeof(IP_ADAPTER_UNICAST_ADDRESS));
        unicast->Address.lpSockaddr = reinterpret_cast<SOCKADDR*>(Copy(&address, 1));
        unicast->Address.iSockaddrLength = static_cast<int>(sizeof(SockAddr));
        *link = unicast;
        link = &unicast->Next;
    }

private:
    std::byte* m_next;
};

}  // namespace

DWORD WriteAdapterRecords(const std::vector<AdapterInfo>& adapters, IP_ADAPTER_ADDRESSES* addresses,
                          DWORD* sizePointer) {
    if (adapters.empty()) {
        return ERROR_NO_DATA;
    }
    std::size_t needed = 0;
    for (const AdapterInfo& adapter : adapters) {
        needed += SizeOf(adapter);
    }
    if (addresses == nullptr || *sizePointer < needed) {
        *sizePointer = static_cast<DWORD>(needed);
        return ERROR_BUFFER_OVERFLOW;
    }
    Writer writer(addresses);
    IP_ADAPTER_ADDRESSES** link = &addresses;
    for (const AdapterInfo& adapter : adapters) {
        auto* record = writer.Place<IP_ADAPTER_ADDRESSES>(sizeof(IP_ADAPTER_ADDRESSES));
        *link = record;
        link = &record->Next;
        record->IfIndex = adapter.ifIndex;
        record->AdapterName = writer.Copy(adapter.name.c_str(), adapter.name.size() + 1);
        record->FriendlyName = writer.Copy(adapter.friendlyName.c_str(), adapter.friendlyName.size() + 1);
        record->IfType = adapter.ifType;
        record->OperStatus = adapter.operStatus;
        IP_ADAPTER_UNICAST_ADDRESS** unicastLink = &record->FirstUnicastAddress;
        for (const SOCKADDR_IN6& address : adapter.ipv6) {
            writer.AddUnicast(unicastLink, address);
        }
        for (const SOCKADDR_IN& address : adapter.ipv4) {
            writer.AddUnicast(unicastLink, address);
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace sys::platform
