#pragma once
// libcups, loaded the first time a spooler command needs it rather than at
// start-up: it brings TLS and key-store libraries with it that nothing else
// in the program uses, so a till that never prints through the spooler
// never maps them.
#include <cups/cups.h>

#include <string>

namespace tarnel::devices::posix {

#define TARNEL_CUPS_FUNCTIONS(X)                                                                          \
  X(cupsEncryption) X(cupsGetResponse) X(cupsLastError) X(cupsLastErrorString) X(cupsSendRequest)        \
  X(cupsServer) X(cupsSetPasswordCB2) X(cupsSetServer) X(cupsUser) X(cupsWriteRequestData) X(cupsDoRequest) \
  X(httpAddrFamily) X(httpAssembleURIf) X(httpClose) X(httpConnect2) X(httpFlushWrite) X(httpGetAddress)  \
  X(httpGetAuthString) X(httpGetFd) X(httpSetTimeout) X(ippAddString) X(ippDelete) X(ippFindAttribute)    \
  X(ippFindNextAttribute) X(ippGetString) X(ippLength) X(ippNewRequest) X(ippPort)

// The library's functions that the spooler path calls, under their own names.
struct CupsLibrary {
#define TARNEL_CUPS_MEMBER(name) decltype(&::name) name = nullptr;
  TARNEL_CUPS_FUNCTIONS(TARNEL_CUPS_MEMBER)
#undef TARNEL_CUPS_MEMBER
};

inline constexpr const char* kCupsLibraryName = "libcups.so.2";

// The library, loaded on the first call; nullptr with `error` set to a
// spooler failure text when it cannot be loaded. Later calls give the same
// answer without trying again.
const CupsLibrary* cups_library(std::string& error);

// Loads `file` as libcups, for the first call above and for tests: nullptr
// with `error` set when the file or one of its functions is missing.
const CupsLibrary* load_cups_library(const char* file, std::string& error);

}  // namespace tarnel::devices::posix
