// The list comes from the distribution's publicsuffix package and is read at
// run time, once, on first use, so an update of the package reaches the
// program without a rebuild. The package ships it compiled (.dafsa, quick to
// load) and as text; libpsl's built-in copy, made from the same package when
// libpsl was built, is the last resort.
#include "publicsuffix.h"

#include <libpsl.h>

#include "base/ascii.h"
#include "base/failure.h"

namespace http {
namespace {

constexpr const char* kDistributionLists[] = {
    "/usr/share/publicsuffix/public_suffix_list.dafsa",
    "/usr/share/publicsuffix/public_suffix_list.dat",
};

const psl_ctx_t* loadList() {
  for (const char* path : kDistributionLists) {
    if (const psl_ctx_t* list = psl_load_file(path)) return list;
  }
  return psl_builtin();
}

// Loaded once and kept for the life of the process.
const psl_ctx_t& publicSuffixList() {
  static const psl_ctx_t* const list = loadList();
  if (list == nullptr) {
    throw base::LibraryError(std::string("could not read the Public Suffix List: ") +
                             kDistributionLists[1] + " (install the publicsuffix package)");
  }
  return *list;
}

bool isDecimalOrHexNumber(std::string_view label) {
  if (label.empty()) return false;
  if (label.size() > 1 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
    for (char c : label.substr(2)) {
      if (base::hexDigitValue(c) < 0) return false;
    }
    return true;
  }
  for (char c : label) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool isIpAddressHost(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;  // IPv6, bracketed or not
  const size_t dot = host.rfind('.');
  return isDecimalOrHexNumber(dot == std::string_view::npos ? host : host.substr(dot + 1));
}

bool isPublicSuffix(std::string_view host) {
  if (host.empty() || isIpAddressHost(host)) return false;
  return psl_is_public_suffix(&publicSuffixList(), base::lowerAscii(host).c_str()) != 0;
}

std::string registrableDomain(std::string_view host) {
  if (host.empty() || isIpAddressHost(host)) return {};
  const std::string lower = base::lowerAscii(host);
  // The answer points into `lower`.
  const char* domain = psl_registrable_domain(&publicSuffixList(), lower.c_str());
  return domain == nullptr ? std::string() : std::string(domain);
}

}  // namespace http
