#include "app/record_output.h"

#include <unordered_set>

#include "app/json.h"

namespace app {
namespace {

Delimited delimitedOf(RecordFormat format) {
  return format == RecordFormat::tsv ? Delimited::tsv : Delimited::csv;
}

constexpr std::string_view kSourceColumn = "source";

}  // namespace

std::vector<std::string> tableKeys(std::span<const std::string> header) {
  std::vector<std::string> keys;
  std::unordered_set<std::string> taken;
  for (size_t i = 0; i < header.size(); ++i) {
    std::string key = header[i].empty() ? "column " + std::to_string(i + 1) : header[i];
    if (taken.contains(key)) {
      for (int n = 2;; ++n) {
        std::string numbered = key + "_" + std::to_string(n);
        if (!taken.contains(numbered)) {
          key = std::move(numbered);
          break;
        }
      }
    }
    taken.insert(key);
    keys.push_back(std::move(key));
  }
  return keys;
}

void appendRecordHeader(std::string& out, const RecordPrinter& printer) {
  if (printer.format == RecordFormat::json) return;
  std::vector<std::string> names{std::string(kSourceColumn)};
  if (printer.fields.empty()) {
    names.emplace_back("tag");
    names.emplace_back("text");
  }
  for (const FieldRule& field : printer.fields) names.push_back(field.name);
  appendDelimitedRecord(out, delimitedOf(printer.format), names);
}

void appendFieldRow(std::string& out, RecordPrinter& printer, std::span<const FieldValue> values) {
  if (printer.format == RecordFormat::json) {
    out += "{\"source\": ";
    appendJsonString(out, printer.source);
    for (size_t i = 0; i < printer.fields.size(); ++i) {
      const FieldRule& field = printer.fields[i];
      const FieldValue& value = values[i];
      out += ", ";
      appendJsonString(out, field.name);
      out += ": ";
      if (field.every) {
        out += '[';
        for (size_t k = 0; k < value.count; ++k) {
          if (k > 0) out += ", ";
          appendJsonString(out, value.values[k]);
        }
        out += ']';
      } else if (value.found) {
        appendJsonString(out, value.values[0]);
      } else {
        out += "null";
      }
    }
    out += "}\n";
    return;
  }
  const Delimited kind = delimitedOf(printer.format);
  const char separator = kind == Delimited::csv ? ',' : '\t';
  appendDelimitedField(out, kind, printer.source);
  std::string& cell = printer.cell;
  for (size_t i = 0; i < printer.fields.size(); ++i) {
    out.push_back(separator);
    const FieldValue& value = values[i];
    if (printer.fields[i].every) {
      cell.clear();
      appendJoined(cell, std::span(value.values.data(), value.count), printer.join);
      appendDelimitedField(out, kind, cell);
    } else if (value.found) {
      appendDelimitedField(out, kind, value.values[0]);
    }
  }
  out.push_back('\n');
}

void appendMatchRow(std::string& out, RecordPrinter& printer, std::string_view tag, std::string_view text) {
  std::vector<std::string>& cells = printer.cells;
  cells.resize(3);
  cells[0] = printer.source;
  cells[1] = tag;
  cells[2] = text;
  appendDelimitedRecord(out, delimitedOf(printer.format), cells);
}

void appendTableHeader(std::string& out, const RecordPrinter& printer, std::span<const std::string> header) {
  if (printer.format == RecordFormat::json || header.empty()) return;
  appendDelimitedRecord(out, delimitedOf(printer.format), header);
}

void appendTableRow(std::string& out, const RecordPrinter& printer, std::span<const std::string> keys,
                    std::span<const std::string_view> row) {
  if (printer.format != RecordFormat::json) {
    appendDelimitedRecord(out, delimitedOf(printer.format), row);
    return;
  }
  out += keys.empty() ? '[' : '{';
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out += ", ";
    if (!keys.empty()) {
      appendJsonString(out, keys[i]);
      out += ": ";
    }
    appendJsonString(out, row[i]);
  }
  out += keys.empty() ? "]\n" : "}\n";
}

}  // namespace app
