// Records as they are printed: the fields of a row, the rows of a table,
// and (in CSV and TSV without fields) a match's source, tag and text. Each
// procedure appends its lines to `out`; the caller writes them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/delimited.h"
#include "app/fields.h"
#include "app/row_fields.h"

namespace app {

enum class RecordFormat : uint8_t { json, csv, tsv };

struct RecordPrinter {
  RecordFormat format = RecordFormat::json;
  std::span<const FieldRule> fields;
  std::string join{kDefaultJoin};  // between the values of an array in a cell
  std::string source;              // the source as shown
  std::vector<std::string> cells;  // scratch, kept from row to row
  std::string cell;                // scratch: an array's values joined
};

// The header line of a run (CSV and TSV only; nothing for JSON): `source`
// and the field names, or `source`, `tag` and `text` without fields.
void appendRecordHeader(std::string& out, const RecordPrinter& printer);
// One row of fields: a JSON object with "source" first and the fields in
// their order (null for no match, an array for NAME[]), or a CSV or TSV
// line (an empty cell for no match, arrays joined).
void appendFieldRow(std::string& out, RecordPrinter& printer, std::span<const FieldValue> values);
// A match without fields, as a CSV or TSV line: source, tag, text.
void appendMatchRow(std::string& out, RecordPrinter& printer, std::string_view tag, std::string_view text);
// The rows of a table. In CSV and TSV its header line comes first when it
// has one, then a line per row; in JSON each row is an object keyed by the
// header (a blank name becomes "column N", a repeated one gets "_2", "_3"...),
// or an array when there is no header.
std::vector<std::string> tableKeys(std::span<const std::string> header);
void appendTableHeader(std::string& out, const RecordPrinter& printer, std::span<const std::string> header);
// `keys` as tableKeys made them, none for an array.
void appendTableRow(std::string& out, const RecordPrinter& printer, std::span<const std::string> keys,
                    std::span<const std::string_view> row);

// The empty line between two blocks of output (the tables of CSV and TSV,
// the matches of -f lines), across sources too. A worker process never
// knows whether it prints first: it always writes the line, and the process
// that gathers the results drops it before the first block.
struct BlockSeparator {
  bool always = false;  // in a worker
  bool anyBlock = false;
  void appendBefore(std::string& out) {
    if (anyBlock || always) out.push_back('\n');
    anyBlock = true;
  }
};

}  // namespace app
