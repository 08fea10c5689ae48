// Resolution works on views of the two texts: each is split once into its
// five components, the target is chosen component by component, and only the
// merged path and the final text are built as new strings.
#include "resolve.h"

#include <algorithm>

#include "base/ascii.h"
#include "uri.h"

namespace http {
namespace {

constexpr ByteSet kSchemeFirst = ByteSet().addRange('a', 'z').addRange('A', 'Z');
constexpr ByteSet kSchemeRest = ByteSet("+-.").addRange('a', 'z').addRange('A', 'Z').addRange('0', '9');

// A URI reference split by the generic syntax. A component can be present
// and empty ("?" gives an empty query), which resolution treats differently
// from an absent one; the path is always present, maybe empty.
struct Components {
  std::string_view scheme;
  std::string_view authority;
  std::string_view path;
  std::string_view query;
  std::string_view fragment;
  bool hasScheme = false;
  bool hasAuthority = false;
  bool hasQuery = false;
  bool hasFragment = false;
};

bool isScheme(std::string_view text) {
  if (text.empty() || !kSchemeFirst.contains(text[0])) return false;
  for (char c : text.substr(1)) {
    if (!kSchemeRest.contains(c)) return false;
  }
  return true;
}

// Splits at the first ":" before any "/", "?" or "#", then "//", "/?#",
// "?#" and "#". Text before that ":" that is no scheme by the scheme grammar
// ("1a:", "a b:") leaves the whole text a relative reference.
Components splitReference(std::string_view text) {
  Components c;
  const size_t colon = text.find_first_of(":/?#");
  if (colon != std::string_view::npos && text[colon] == ':' && isScheme(text.substr(0, colon))) {
    c.hasScheme = true;
    c.scheme = text.substr(0, colon);
    text.remove_prefix(colon + 1);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const size_t end = std::min(text.find_first_of("/?#"), text.size());
    c.hasAuthority = true;
    c.authority = text.substr(0, end);
    text.remove_prefix(end);
  }
  const size_t pathEnd = std::min(text.find_first_of("?#"), text.size());
  c.path = text.substr(0, pathEnd);
  text.remove_prefix(pathEnd);
  if (text.starts_with('?')) {
    const size_t end = std::min(text.find('#'), text.size());
    c.hasQuery = true;
    c.query = text.substr(1, end - 1);
    text.remove_prefix(end);
  }
  if (text.starts_with('#')) {
    c.hasFragment = true;
    c.fragment = text.substr(1);
  }
  return c;
}

std::string_view trimAsciiWhitespace(std::string_view text) {
  return base::trimAscii(text, base::kAsciiWhitespace);
}

// Drops the last segment of the path that starts at `pathStart` in `out`,
// with the "/" before it.
void dropLastSegment(std::string& out, size_t pathStart) {
  const size_t slash = out.rfind('/');
  out.resize(slash == std::string::npos || slash < pathStart ? pathStart : slash);
}

// Appends `in` to `out` with its "." and ".." segments removed; ".." never
// reaches into what `out` held before.
void appendWithoutDotSegments(std::string& out, std::string_view in) {
  const size_t pathStart = out.size();
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./") || in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      dropLastSegment(out, pathStart);
    } else if (in == "/..") {
      in = "/";
      dropLastSegment(out, pathStart);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // One segment with its leading "/", up to the next "/".
      const size_t end = std::min(in.find('/', 1), in.size());
      out.append(in.substr(0, end));
      in.remove_prefix(end);
    }
  }
}

// A relative path appended to the base path's directory (everything up to
// and including its last "/"); a base with an authority and no path counts
// as "/".
std::string mergePaths(const Components& base, std::string_view path) {
  std::string merged;
  if (base.hasAuthority && base.path.empty()) {
    merged.reserve(1 + path.size());
    merged += '/';
  } else {
    const size_t slash = base.path.rfind('/');
    const size_t keep = slash == std::string_view::npos ? 0 : slash + 1;
    merged.reserve(keep + path.size());
    merged.append(base.path.substr(0, keep));
  }
  merged.append(path);
  return merged;
}

}  // namespace

std::string removeDotSegments(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  appendWithoutDotSegments(out, path);
  return out;
}

std::string resolveReference(std::string_view baseText, std::string_view referenceText) {
  const Components ref = splitReference(trimAsciiWhitespace(referenceText));
  const Components base = splitReference(baseText);

  // The target's components are views of the two texts; only a merged path
  // needs a text of its own.
  Components target;
  std::string merged;
  bool removeDots = true;
  if (ref.hasScheme || ref.hasAuthority) {
    target = ref;
    if (!ref.hasScheme) {
      target.hasScheme = base.hasScheme;
      target.scheme = base.scheme;
    }
  } else {
    target.hasScheme = base.hasScheme;
    target.scheme = base.scheme;
    target.hasAuthority = base.hasAuthority;
    target.authority = base.authority;
    if (ref.path.empty()) {
      // Same document: the base path as it is, the base query unless the
      // reference brings its own.
      target.path = base.path;
      removeDots = false;
      const Components& queryFrom = ref.hasQuery ? ref : base;
      target.hasQuery = queryFrom.hasQuery;
      target.query = queryFrom.query;
    } else {
      if (ref.path.starts_with('/')) {
        target.path = ref.path;
      } else {
        merged = mergePaths(base, ref.path);
        target.path = merged;
      }
      target.hasQuery = ref.hasQuery;
      target.query = ref.query;
    }
  }
  target.hasFragment = ref.hasFragment;
  target.fragment = ref.fragment;

  std::string out;
  out.reserve(target.scheme.size() + target.authority.size() + target.path.size() +
              target.query.size() + target.fragment.size() + 8);
  if (target.hasScheme) {
    out.append(target.scheme);
    out += ':';
  }
  if (target.hasAuthority) {
    out += "//";
    out.append(target.authority);
  }
  const size_t pathStart = out.size();
  if (removeDots) {
    appendWithoutDotSegments(out, target.path);
  } else {
    out.append(target.path);
  }
  if (!target.hasAuthority && out.compare(pathStart, 2, "//") == 0) {
    // Without an authority a path starting "//" would read back as one;
    // "/." in front keeps it a path and names the same resource.
    out.insert(pathStart, "/.");
  }
  if (target.hasQuery) {
    out += '?';
    out.append(target.query);
  }
  if (target.hasFragment) {
    out += '#';
    out.append(target.fragment);
  }
  return out;
}

}  // namespace http
