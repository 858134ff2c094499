#pragma once

// The one way into the Windows headers for the program and its tests. In the program,
// only files in platform/win32/ and the Win32 backend of the dialog framework (ui/win32/)
// include it, and they include no Windows header any other way; the Windows-only tests
// (tests/win32/, tests/gui/win32/) include it too.
//
// The Windows headers define as macros many names that sys/ declares as constants of its
// own (ERROR_SUCCESS, WSAEFAULT, IP_REQ_TIMED_OUT, INFINITE, TRUE, ...), so a file that
// sees both would have sys::ERROR_SUCCESS turned into sys::0L. After the headers are in,
// every such macro is undefined below, one line per name, grouped by the sys/ header that
// declares the name. The values are Windows' own, so the sys:: constant of the same name
// serves wherever platform code needs one; Windows' types and functions are written with
// a leading :: (inside namespace sys an unqualified DWORD is sys::DWORD).
//
// A name missing from the list cannot slip through: the first sys/ header that declares
// it fails to compile with "sys::<number>" or a similar error.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

// clang-format off: winsock2.h must come before windows.h, and windows.h before the rest.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <mswsock.h>
#include <windns.h>
#include <iphlpapi.h>
#include <icmpapi.h>
#include <commctrl.h>
// clang-format on

// sys/types.h
#undef INVALID_HANDLE_VALUE
#undef FALSE
#undef TRUE

// sys/errors.h
#undef ERROR_SUCCESS
#undef ERROR_FILE_NOT_FOUND
#undef ERROR_ACCESS_DENIED
#undef ERROR_INVALID_HANDLE
#undef ERROR_NOT_ENOUGH_MEMORY
#undef ERROR_OUTOFMEMORY
#undef ERROR_WRITE_FAULT
#undef ERROR_NOT_SUPPORTED
#undef ERROR_UNEXP_NET_ERR
#undef ERROR_NETWORK_ACCESS_DENIED
#undef ERROR_INVALID_PARAMETER
#undef ERROR_BUFFER_OVERFLOW
#undef ERROR_DISK_FULL
#undef ERROR_CALL_NOT_IMPLEMENTED
#undef ERROR_INSUFFICIENT_BUFFER
#undef ERROR_INVALID_NAME
#undef ERROR_MOD_NOT_FOUND
#undef ERROR_PROC_NOT_FOUND
#undef ERROR_NO_DATA
#undef ERROR_MR_MID_NOT_FOUND
#undef ERROR_OPERATION_ABORTED
#undef ERROR_IO_PENDING
#undef ERROR_INVALID_FLAGS
#undef ERROR_NO_UNICODE_TRANSLATION
#undef ERROR_CANCELLED
#undef ERROR_TIMEOUT
#undef WSA_NOT_ENOUGH_MEMORY
#undef WSAEINTR
#undef WSAEACCES
#undef WSAEFAULT
#undef WSAEMFILE
#undef WSAEWOULDBLOCK
#undef WSAENOTSOCK
#undef WSAEADDRNOTAVAIL
#undef WSAECONNRESET
#undef WSAENOBUFS
#undef WSAETIMEDOUT
#undef WSAEINVAL
#undef WSAEMSGSIZE
#undef WSAENOPROTOOPT
#undef WSAESOCKTNOSUPPORT
#undef WSAEAFNOSUPPORT
#undef WSAENETDOWN
#undef WSAENETUNREACH
#undef WSAECONNREFUSED
#undef WSAEHOSTUNREACH
#undef WSASYSNOTREADY
#undef WSAVERNOTSUPPORTED
#undef WSANOTINITIALISED
#undef WSATYPE_NOT_FOUND
#undef WSAHOST_NOT_FOUND
#undef WSATRY_AGAIN
#undef WSANO_RECOVERY
#undef WSANO_DATA
#undef IP_SUCCESS
#undef IP_BUF_TOO_SMALL
#undef IP_DEST_NET_UNREACHABLE
#undef IP_DEST_HOST_UNREACHABLE
#undef IP_DEST_PROT_UNREACHABLE
#undef IP_DEST_PORT_UNREACHABLE
#undef IP_NO_RESOURCES
#undef IP_BAD_OPTION
#undef IP_HW_ERROR
#undef IP_PACKET_TOO_BIG
#undef IP_REQ_TIMED_OUT
#undef IP_BAD_REQ
#undef IP_BAD_ROUTE
#undef IP_TTL_EXPIRED_TRANSIT
#undef IP_TTL_EXPIRED_REASSEM
#undef IP_PARAM_PROBLEM
#undef IP_SOURCE_QUENCH
#undef IP_BAD_DESTINATION
#undef IP_DEST_NO_ROUTE
#undef IP_DEST_ADDR_UNREACHABLE
#undef IP_DEST_PROHIBITED
#undef IP_HOP_LIMIT_EXCEEDED
#undef IP_REASSEMBLY_TIME_EXCEEDED
#undef IP_PARAMETER_PROBLEM
#undef IP_DEST_UNREACHABLE
#undef IP_TIME_EXCEEDED
#undef IP_BAD_HEADER
#undef IP_UNRECOGNIZED_NEXT_HEADER
#undef IP_ICMP_ERROR
#undef IP_DEST_SCOPE_MISMATCH
#undef IP_GENERAL_FAILURE
#undef DNS_ERROR_RCODE_FORMAT_ERROR
#undef DNS_ERROR_RCODE_SERVER_FAILURE
#undef DNS_ERROR_RCODE_NAME_ERROR
#undef DNS_ERROR_RCODE_NOT_IMPLEMENTED
#undef DNS_ERROR_RCODE_REFUSED
#undef DNS_ERROR_RCODE_YXDOMAIN
#undef DNS_ERROR_RCODE_YXRRSET
#undef DNS_ERROR_RCODE_NXRRSET
#undef DNS_ERROR_RCODE_NOTAUTH
#undef DNS_ERROR_RCODE_NOTZONE
#undef DNS_INFO_NO_RECORDS
#undef DNS_ERROR_BAD_PACKET
#undef DNS_ERROR_NO_DNS_SERVERS
#undef DNS_ERROR_INVALID_NAME

// sys/kernel.h
#undef FORMAT_MESSAGE_ALLOCATE_BUFFER
#undef FORMAT_MESSAGE_IGNORE_INSERTS
#undef FORMAT_MESSAGE_FROM_SYSTEM
#undef FORMAT_MESSAGE_MAX_WIDTH_MASK
#undef LANG_USER_DEFAULT
#undef CP_ACP
#undef CP_THREAD_ACP
#undef CP_UTF8
#undef MB_COMPOSITE
#undef MB_ERR_INVALID_CHARS
#undef WC_ERR_INVALID_CHARS
#undef VER_PLATFORM_WIN32_NT

// sys/process.h
#undef STARTF_USESHOWWINDOW
#undef SW_HIDE
#undef DETACHED_PROCESS
#undef INFINITE
#undef WAIT_OBJECT_0
#undef WAIT_TIMEOUT
#undef WAIT_FAILED

// sys/sync.h
#undef CTRL_C_EVENT
#undef CTRL_CLOSE_EVENT

// sys/winsock.h
#undef INVALID_SOCKET
#undef SOCKET_ERROR

// sys/winsock_constants.h
#undef AF_UNSPEC
#undef AF_INET
#undef AF_INET6
#undef SOCK_STREAM
#undef SOCK_DGRAM
#undef IPPROTO_IP
#undef IPPROTO_ICMP
#undef IPPROTO_TCP
#undef IPPROTO_UDP
#undef IPPROTO_IPV6
#undef IPPROTO_ICMPV6
#undef SOL_SOCKET
#undef SO_LINGER
#undef SO_ERROR
#undef IP_TTL
#undef IPV6_UNICAST_HOPS
#undef IP_RECVERR
#undef IPV6_RECVERR
#undef TCP_FAIL_CONNECT_ON_ICMP_ERROR
#undef TCP_ICMP_ERROR_INFO
#undef FIONBIO
#undef POLLERR
#undef POLLHUP
#undef POLLNVAL
#undef POLLWRNORM
#undef POLLRDNORM
#undef AI_CANONNAME
#undef INADDR_NONE

// sys/icmpapi.h
#undef IP_FLAG_DF

// sys/iphlpapi.h
#undef GAA_FLAG_SKIP_ANYCAST
#undef GAA_FLAG_SKIP_MULTICAST
#undef GAA_FLAG_SKIP_DNS_SERVER
#undef IF_TYPE_OTHER
#undef IF_TYPE_SOFTWARE_LOOPBACK

// sys/dnsapi.h
#undef DNS_TYPE_A
#undef DNS_TYPE_CNAME
#undef DNS_TYPE_TEXT
#undef DNS_TYPE_AAAA
#undef DNS_QUERY_STANDARD
#undef DNS_QUERY_BYPASS_CACHE
#undef DnsRecordListFree  // a function-like macro for DnsFree; the entry keeps the name

// sys/console.h
#undef STD_OUTPUT_HANDLE
#undef STD_ERROR_HANDLE

// sys/terminal.h
#undef STD_INPUT_HANDLE
#undef ENABLE_PROCESSED_INPUT
#undef ENABLE_LINE_INPUT
#undef ENABLE_ECHO_INPUT
#undef ENABLE_WINDOW_INPUT
#undef ENABLE_VIRTUAL_TERMINAL_INPUT
#undef ENABLE_PROCESSED_OUTPUT
#undef ENABLE_WRAP_AT_EOL_OUTPUT
#undef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#undef KEY_EVENT
#undef WINDOW_BUFFER_SIZE_EVENT

// The dialog framework's own names that the headers would silently rename to their
// ...W forms (a failure only at link time).
#undef MessageBox
#undef LoadString
#undef GetWindowText
#undef SetWindowText

// ui/dialog_window.h
#undef BST_UNCHECKED
#undef BST_CHECKED
#undef BST_INDETERMINATE
