#pragma once

// The program's one error-code space: Windows system error codes, Windows Sockets codes,
// IP status codes and DNS status codes, numbered as Windows numbers them, so a code means
// the same thing on every platform and in every report.

#include "sys/types.h"

namespace sys {

// Windows system error codes
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_UNEXP_NET_ERR = 59;
// The network refused the program access; on Linux, a firewall rule of this computer that
// dropped or rejected our own outgoing packet (EPERM from the send).
inline constexpr DWORD ERROR_NETWORK_ACCESS_DENIED = 65;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_NO_DATA = 232;
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr DWORD ERROR_CANCELLED = 1223;
inline constexpr DWORD ERROR_TIMEOUT = 1460;

// Windows Sockets codes
inline constexpr DWORD WSA_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD WSAEINTR = 10004;
inline constexpr DWORD WSAEACCES = 10013;
inline constexpr DWORD WSAEFAULT = 10014;
inline constexpr DWORD WSAEINVAL = 10022;
inline constexpr DWORD WSAEMFILE = 10024;
inline constexpr DWORD WSAEWOULDBLOCK = 10035;
inline constexpr DWORD WSAENOTSOCK = 10038;
inline constexpr DWORD WSAEMSGSIZE = 10040;
inline constexpr DWORD WSAENOPROTOOPT = 10042;
inline constexpr DWORD WSAESOCKTNOSUPPORT = 10044;
inline constexpr DWORD WSAEAFNOSUPPORT = 10047;
inline constexpr DWORD WSAEADDRNOTAVAIL = 10049;
inline constexpr DWORD WSAENETDOWN = 10050;
inline constexpr DWORD WSAENETUNREACH = 10051;
inline constexpr DWORD WSAECONNRESET = 10054;
inline constexpr DWORD WSAENOBUFS = 10055;
inline constexpr DWORD WSAETIMEDOUT = 10060;
inline constexpr DWORD WSAECONNREFUSED = 10061;
inline constexpr DWORD WSAEHOSTUNREACH = 10065;
inline constexpr DWORD WSASYSNOTREADY = 10091;
inline constexpr DWORD WSAVERNOTSUPPORTED = 10092;
inline constexpr DWORD WSANOTINITIALISED = 10093;
inline constexpr DWORD WSATYPE_NOT_FOUND = 10109;
inline constexpr DWORD WSAHOST_NOT_FOUND = 11001;
inline constexpr DWORD WSATRY_AGAIN = 11002;
inline constexpr DWORD WSANO_RECOVERY = 11003;
inline constexpr DWORD WSANO_DATA = 11004;

// IP status codes of the ICMP echo service
inline constexpr DWORD IP_SUCCESS = 0;
inline constexpr DWORD IP_BUF_TOO_SMALL = 11001;
inline constexpr DWORD IP_DEST_NET_UNREACHABLE = 11002;
inline constexpr DWORD IP_DEST_HOST_UNREACHABLE = 11003;
inline constexpr DWORD IP_DEST_PROT_UNREACHABLE = 11004;
inline constexpr DWORD IP_DEST_PORT_UNREACHABLE = 11005;
inline constexpr DWORD IP_NO_RESOURCES = 11006;
inline constexpr DWORD IP_BAD_OPTION = 11007;
inline constexpr DWORD IP_HW_ERROR = 11008;
inline constexpr DWORD IP_PACKET_TOO_BIG = 11009;
inline constexpr DWORD IP_REQ_TIMED_OUT = 11010;
inline constexpr DWORD IP_BAD_REQ = 11011;
inline constexpr DWORD IP_BAD_ROUTE = 11012;
inline constexpr DWORD IP_TTL_EXPIRED_TRANSIT = 11013;
inline constexpr DWORD IP_TTL_EXPIRED_REASSEM = 11014;
inline constexpr DWORD IP_PARAM_PROBLEM = 11015;
inline constexpr DWORD IP_SOURCE_QUENCH = 11016;
inline constexpr DWORD IP_BAD_DESTINATION = 11018;
// The IPv6 names of shared numbers, and the statuses only IPv6 answers have.
inline constexpr DWORD IP_DEST_NO_ROUTE = 11002;
inline constexpr DWORD IP_DEST_ADDR_UNREACHABLE = 11003;
inline constexpr DWORD IP_DEST_PROHIBITED = 11004;
inline constexpr DWORD IP_HOP_LIMIT_EXCEEDED = 11013;
inline constexpr DWORD IP_REASSEMBLY_TIME_EXCEEDED = 11014;
inline constexpr DWORD IP_PARAMETER_PROBLEM = 11015;
inline constexpr DWORD IP_DEST_UNREACHABLE = 11040;
inline constexpr DWORD IP_TIME_EXCEEDED = 11041;
inline constexpr DWORD IP_BAD_HEADER = 11042;
inline constexpr DWORD IP_UNRECOGNIZED_NEXT_HEADER = 11043;
inline constexpr DWORD IP_ICMP_ERROR = 11044;
inline constexpr DWORD IP_DEST_SCOPE_MISMATCH = 11045;
inline constexpr DWORD IP_GENERAL_FAILURE = 11050;

// DNS status codes
inline constexpr DWORD DNS_ERROR_RCODE_FORMAT_ERROR = 9001;
inline constexpr DWORD DNS_ERROR_RCODE_SERVER_FAILURE = 9002;
inline constexpr DWORD DNS_ERROR_RCODE_NAME_ERROR = 9003;
inline constexpr DWORD DNS_ERROR_RCODE_NOT_IMPLEMENTED = 9004;
inline constexpr DWORD DNS_ERROR_RCODE_REFUSED = 9005;
inline constexpr DWORD DNS_ERROR_RCODE_YXDOMAIN = 9006;
inline constexpr DWORD DNS_ERROR_RCODE_YXRRSET = 9007;
inline constexpr DWORD DNS_ERROR_RCODE_NXRRSET = 9008;
inline constexpr DWORD DNS_ERROR_RCODE_NOTAUTH = 9009;
inline constexpr DWORD DNS_ERROR_RCODE_NOTZONE = 9010;
inline constexpr DWORD DNS_INFO_NO_RECORDS = 9501;
inline constexpr DWORD DNS_ERROR_BAD_PACKET = 9502;
inline constexpr DWORD DNS_ERROR_NO_DNS_SERVERS = 9852;
inline constexpr DWORD DNS_ERROR_INVALID_NAME = ERROR_INVALID_NAME;

// The per-thread last error.
DWORD GetLastError();
void SetLastError(DWORD code);

}  // namespace sys
