// The Public Suffix List: which names are suffixes under which anyone may
// register a name ("com", "co.uk", "github.io"), and the registrable domain
// of a host (the public suffix and one more label). Used to keep a crawl on
// one site and to refuse cookies set for a whole suffix.
//
// Hosts are ASCII (punycode for international names) without a trailing dot;
// A-Z are folded here, nothing else is changed.
#pragma once

#include <string>
#include <string_view>

namespace http {

// True for a public suffix itself, including a top-level name the list does
// not know ("example", "localhost"), which the list's default rule covers.
// False for an IP address and for an empty host.
bool isPublicSuffix(std::string_view host);

// The public suffix of `host` and the label before it ("www.example.co.uk" ->
// "example.co.uk"); "" for a public suffix itself, an IP address or an empty
// host.
std::string registrableDomain(std::string_view host);

// An IPv4 address in any of its URL forms (its last label is a number) or an
// IPv6 literal (with or without brackets).
bool isIpAddressHost(std::string_view host);

}  // namespace http
