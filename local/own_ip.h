#pragma once

// Own IP: the local machine's IPv4 addresses, as the resolver gives them for the
// machine's own name, each with its reverse name where there is one.

#include <exception>
#include <optional>
#include <string>

#include "core/ip_address.h"

#include "core/worker_channel.h"
#include "sys/types.h"

namespace corvane {

// Raised when the socket layer cannot be started at version 1.1 for the command; the
// report is left as it was.
class CNotSupportedException : public std::exception {
public:
    const char* what() const noexcept override { return "An unsupported operation was attempted."; }
};

// Visits addresses one at a time. Its lifetime brackets a start of the socket layer of its
// own, nested inside the one the program holds.
class CAddressVisitor {
public:
    CAddressVisitor();  // throws CNotSupportedException
    CAddressVisitor(const CAddressVisitor&) = delete;
    CAddressVisitor& operator=(const CAddressVisitor&) = delete;

    // index counts from 0; address is in network byte order. 0 stops the walk.
    virtual sys::BOOL VisitAddress(int index, sys::DWORD address) = 0;

protected:
    ~CAddressVisitor();

private:
    sys::BOOL m_bStarted = sys::FALSE;
};

// 1 when the address list was walked (to its end, until the visitor stopped it, or empty);
// 0 when the host's name or its addresses were not to be had.
sys::BOOL EnumLocalAddresses(CAddressVisitor& visitor);

// One of the machine's addresses with its reverse name, when it has one. An IPv6
// link-local address also names its interface: zone is the text after "%" as this system
// writes it and takes it back, interfaceName the adapter's name as a user knows it.
struct OwnAddressRecord {
    int number = 0;  // from 1
    IpAddress address;
    std::optional<std::u16string> name;
    std::u16string zone;                          // empty: none
    std::optional<std::u16string> interfaceName;  // link-local IPv6 only
};

OwnAddressRecord MakeOwnAddressRecord(int index, sys::DWORD address);

// Receives each record under the report's lock, right after its line went in.
class OwnAddressListener {
public:
    virtual void OnAddress(const OwnAddressRecord& record) = 0;

protected:
    ~OwnAddressListener() = default;
};

// Writes one line per address into the dialog's report.
class CLocalAddressReporter final : public CAddressVisitor {
public:
    explicit CLocalAddressReporter(DialogShared& dialog, OwnAddressListener* listener = nullptr);
    sys::BOOL VisitAddress(int index, sys::DWORD address) override;

    int LinesWritten() const { return m_lines; }

private:
    DialogShared& m_dialog;
    OwnAddressListener* m_listener;
    int m_lines = 0;
};

// The line of one address: "  n\tname [address]" or "  n\taddress", the address dotted for
// IPv4, RFC 5952 text with its "%zone" for IPv6.
std::u16string OwnAddressLine(const OwnAddressRecord& record);

// Puts the record's line in the report under the dialog's lock and tells the listener, if
// any, under the same lock: the one step of both address lists.
void AppendOwnAddress(DialogShared& dialog, const OwnAddressRecord& record, OwnAddressListener* listener);
std::u16string OwnAddressLine(int index, sys::DWORD address);

// The command's body: empties the report and fills it with the address lines. Returns how
// many lines it wrote; throws CNotSupportedException before touching the report.
int ReportOwnIp(DialogShared& dialog, OwnAddressListener* listener = nullptr);

}  // namespace corvane
