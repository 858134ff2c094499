#include "local/own_ip.h"

#include <cstring>
#include <vector>

#include "core/reverse_name.h"
#include "core/text_format.h"
#include "sys/winsock.h"

namespace corvane {

namespace {

constexpr sys::WORD kSocketVersion = 0x0101;
constexpr int kHostNameBytes = 256;

}  // namespace

CAddressVisitor::CAddressVisitor() {
    sys::WSADATA data{};
    if (sys::WSAStartup(kSocketVersion, &data) != 0) {
        throw CNotSupportedException();
    }
    m_bStarted = sys::TRUE;
    const bool exactVersion = (data.wVersion & 0xFF) == 1 && (data.wVersion >> 8) == (data.wVersion & 0xFF);
    if (!exactVersion) {
        sys::WSACleanup();
        m_bStarted = sys::FALSE;
        throw CNotSupportedException();
    }
}

CAddressVisitor::~CAddressVisitor() {
    if (m_bStarted) {
        sys::WSACleanup();
    }
}

sys::BOOL EnumLocalAddresses(CAddressVisitor& visitor) {
    char hostName[kHostNameBytes];
    if (sys::gethostname(hostName, kHostNameBytes) != 0) {
        return sys::FALSE;
    }
    const sys::HOSTENT* entry = sys::gethostbyname(hostName);
    if (entry == nullptr || entry->h_length != 4 || entry->h_addr_list == nullptr) {
        return sys::FALSE;
    }
    // The list is copied before the first visit: a visitor's own look-ups (the reverse
    // name of each address) reuse this thread's host entry and would overwrite it.
    std::vector<sys::DWORD> addresses;
    for (int index = 0; entry->h_addr_list[index] != nullptr; ++index) {
        sys::DWORD address;
        std::memcpy(&address, entry->h_addr_list[index], 4);
        addresses.push_back(address);
    }
    for (std::size_t index = 0; index < addresses.size(); ++index) {
        if (!visitor.VisitAddress(static_cast<int>(index), addresses[index])) {
            break;
        }
    }
    return sys::TRUE;
}

CLocalAddressReporter::CLocalAddressReporter(DialogShared& dialog, OwnAddressListener* listener)
    : m_dialog(dialog)
    , m_listener(listener) {
}

sys::BOOL CLocalAddressReporter::VisitAddress(int index, sys::DWORD address) {
    // The reverse look-up runs outside the lock: a worker's line may come in meanwhile.
    AppendOwnAddress(m_dialog, MakeOwnAddressRecord(index, address), m_listener);
    ++m_lines;
    return sys::TRUE;
}

void AppendOwnAddress(DialogShared& dialog, const OwnAddressRecord& record, OwnAddressListener* listener) {
    const std::u16string line = OwnAddressLine(record);
    std::lock_guard lock(dialog.mutex);
    dialog.output.Append(line);
    if (listener) {
        listener->OnAddress(record);
    }
}

OwnAddressRecord MakeOwnAddressRecord(int index, sys::DWORD address) {
    OwnAddressRecord record;
    record.number = index + 1;
    record.address = IpAddress::FromV4(address);
    record.name = ReverseName(address);
    return record;
}

std::u16string OwnAddressLine(const OwnAddressRecord& record) {
    std::u16string address = record.address.family == IpAddress::Family::V6 ? AddressWideText(IpAddress::FromV6(record.address.bytes.data()))
                                                                             : DottedAddress(record.address.V4());
    if (!record.zone.empty()) {
        address += u"%" + record.zone;
    }
    std::u16string line = u"  " + DecimalSigned(record.number) + u"\t";
    if (record.name) {
        return line + *record.name + u" [" + address + u"]\r\n";
    }
    return line + address + u"\r\n";
}

std::u16string OwnAddressLine(int index, sys::DWORD address) {
    return OwnAddressLine(MakeOwnAddressRecord(index, address));
}

int ReportOwnIp(DialogShared& dialog, OwnAddressListener* listener) {
    CLocalAddressReporter reporter(dialog, listener);
    {
        std::lock_guard lock(dialog.mutex);
        dialog.output.Clear();
    }
    EnumLocalAddresses(reporter);
    return reporter.LinesWritten();
}

}  // namespace corvane
