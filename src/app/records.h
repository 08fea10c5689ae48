// The query records: what the scraper looks for, and their one-line text form.
#pragma once

#include <string>
#include <vector>

namespace app {

struct Entry {
  std::string name;              // label of the query; printed only
  std::string html_tag;          // tag of the elements to report
  std::string html_context_tag;  // tag of the enclosing elements searched first
  std::string contains_string;   // when not empty, the walk prints its extra notes
  std::string attrs;             // attribute whose presence is reported; empty: none
};

struct EntryList {
  std::vector<Entry> name;
};

// "(name: "…", html_tag: "…", …)"
std::string toString(const Entry& entry);
// "@[" records separated by ", " "]"
std::string toString(const std::vector<Entry>& entries);
// "(name: @[…])"
std::string toString(const EntryList& list);

// Appends `text` between double quotes, bytes below 128 escaped.
void addQuoted(std::string& result, std::string_view text);
// Appends one byte in escaped form.
void addEscapedChar(std::string& result, char byte);

// The two records the scraper runs with.
EntryList builtInEntries();

}  // namespace app
