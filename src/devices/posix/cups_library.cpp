/*
 * Loads the CUPS client library at run time with dlopen and resolves each function of
 * TARNEL_CUPS_FUNCTIONS into a CupsLibrary table. A missing library or symbol gives a
 * spooler-style error text with the service-unavailable status instead of a table. cups_library
 * loads once per process and keeps the outcome, so a failed load is reported again on each call
 * without a retry.
 */
#include "devices/posix/cups_library.h"

#include <dlfcn.h>

#include <memory>

#include "devices/device_texts.h"

namespace tarnel::devices::posix {

const CupsLibrary* load_cups_library(const char* file, std::string& error) {
  // Kept for the life of the program once loaded: its threads' state lives
  // in it.
  void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  const auto unavailable = [&](const std::string& why) {
    error = spooler_error_text("The print spooler cannot be used: " + why + ". Install CUPS (libcups2).",
                               IPP_STATUS_ERROR_SERVICE_UNAVAILABLE);
    return nullptr;
  };
  if (!handle) {
    const char* why = ::dlerror();
    // dlerror may give null; the file name then says what could not be loaded.
    return unavailable(why ? why : std::string(file) + " could not be loaded");
  }
  auto library = std::make_unique<CupsLibrary>();
// Each symbol is cast to the type of the declaration of the same name; on the first missing one
// the handle is closed and the partly filled table is freed by the unique_ptr.
#define TARNEL_CUPS_LOAD(name)                                                            \
  library->name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));             \
  if (!library->name) {                                                                   \
    ::dlclose(handle);                                                                    \
    return unavailable(std::string(file) + " has no " #name);                             \
  }
  TARNEL_CUPS_FUNCTIONS(TARNEL_CUPS_LOAD)
#undef TARNEL_CUPS_LOAD
  return library.release();
}

const CupsLibrary* cups_library(std::string& error) {
  static std::string load_error;
  // The first call runs the load, concurrent first calls wait for it as C++ static locals require,
  // and later calls reuse its result and error text.
  static const CupsLibrary* const library = load_cups_library(kCupsLibraryName, load_error);
  if (!library) error = load_error;
  return library;
}

}  // namespace tarnel::devices::posix
