// Where the memory of a page's tree goes: reads a page as the scraper does
// (the buffer handed to the reader) and counts, by kind of block, the bytes
// the tree holds in the tree heap and beside it.
//
//   tree_bytes [--html5] FILE
//
// (--html5: with the command line's reader instead of the lenient one.)
// Prints the nodes by kind, the texts by form, the children blocks, the
// attribute tables by number of pairs, the tree heap's chunks and the
// resident memory before reading, after reading and at the peak.
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dom/chunkheap.h"
#include "dom/xmltree.h"
#include "html/htmlparser.h"
#include "html5/reader.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

struct Tally {
  int64_t count = 0;
  int64_t bytes = 0;
  void add(int64_t b) {
    ++count;
    bytes += b;
  }
};

struct Counts {
  Tally nodes[dom::kXmlNodeKindCount];
  Tally inlineTexts;   // up to 15 bytes, inside the node
  Tally heapTexts;     // a block of the text's size
  int64_t textBytes = 0;  // bytes of every text and tag
  Tally childBlocks;
  int64_t childSlots = 0;
  int64_t childrenUsed = 0;
  Tally tables;
  Tally tableRecords;
  std::map<int64_t, Tally> tablesByPairs;  // pairs -> tables and their bytes
  int64_t attrTextBytes = 0;
};

size_t rounded(size_t bytes) { return dom::ChunkHeap::roundedSize(bytes); }

void count(const dom::XmlNode& n, Counts& c) {
  std::vector<const dom::XmlNodeObj*> work{n.get()};
  while (!work.empty()) {
    const dom::XmlNodeObj* node = work.back();
    work.pop_back();
    c.nodes[node->k].add(sizeof(dom::XmlNodeObj));
    const std::string_view text = node->fText.view();
    c.textBytes += static_cast<int64_t>(text.size());
    if (text.size() <= 15) {
      c.inlineTexts.add(0);
    } else {
      c.heapTexts.add(static_cast<int64_t>(rounded(text.size())));
    }
    const dom::ElementParts& parts = node->parts;
    const dom::StringTable& table = parts.attrs();
    if (parts.capacity() > 0 || table) {
      c.childBlocks.add(static_cast<int64_t>(rounded(parts.blockBytes())));
      c.childSlots += static_cast<int64_t>(parts.capacity());
      c.childrenUsed += static_cast<int64_t>(parts.size());
    }
    if (table) {
      // The table's block holds the records it was made with; others have
      // a block of their own (16 bytes of head), and indexed ones an index.
      const int64_t own = static_cast<int64_t>(sizeof(dom::StringTableObj)) + 8 * table->roomWords;
      const bool apart = table->records.size() > 8 + 8 * size_t{table->roomWords} ||
                         table->records.slotIndex() != nullptr;
      const int64_t records = apart ? 16 + static_cast<int64_t>(table->records.capacity()) : 0;
      const int64_t index = table->records.slotIndex() ? 12 * capacity(table) : 0;
      c.tables.add(own);
      c.tableRecords.add(records + index);
      c.tablesByPairs[len(table)].add(own + records + index);
      for (const dom::TableSlot& pair : pairs(table)) {
        c.attrTextBytes += static_cast<int64_t>(pair.key.size() + pair.value.size());
      }
    }
    for (const dom::XmlNode& child : parts) work.push_back(child.get());
  }
}

void print(const char* what, const Tally& t) {
  std::printf("  %-28s %9lld  %8.2f MiB\n", what, static_cast<long long>(t.count), t.bytes / kMiB);
}

}  // namespace

int main(int argc, char** argv) {
  const bool html5 = argc == 3 && std::string_view(argv[1]) == "--html5";
  if (argc != 2 && !html5) {
    std::fprintf(stderr, "usage: tree_bytes [--html5] FILE\n");
    return 2;
  }
  std::ifstream in(argv[argc - 1], std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  base::ByteBuffer page(contents.str());
  contents.str(std::string());
  const size_t pageBytes = page.size();
  const long before = residentKiB();
  const dom::XmlNode root =
      html5 ? html5::readHtmlPage(std::move(page), "", "").root : html::parseHtml(std::move(page));
  const long after = residentKiB();

  Counts c;
  count(root, c);
  std::printf("page %.2f MiB\n", pageBytes / kMiB);
  std::printf("nodes (%zu bytes each):\n", sizeof(dom::XmlNodeObj));
  Tally allNodes;
  for (int k = 0; k < dom::kXmlNodeKindCount; ++k) {
    if (c.nodes[k].count == 0) continue;
    print(dom::kindName(static_cast<dom::XmlNodeKind>(k)), c.nodes[k]);
    allNodes.count += c.nodes[k].count;
    allNodes.bytes += c.nodes[k].bytes;
  }
  print("all nodes", allNodes);
  std::printf("texts and tags (%.2f MiB of bytes):\n", c.textBytes / kMiB);
  print("inline", c.inlineTexts);
  print("own block", c.heapTexts);
  std::printf("children blocks (%lld slots, %lld used):\n", static_cast<long long>(c.childSlots),
              static_cast<long long>(c.childrenUsed));
  print("blocks", c.childBlocks);
  std::printf("attribute tables (%.2f MiB of key and value bytes):\n", c.attrTextBytes / kMiB);
  print("tables with their records", c.tables);
  print("records apart, indexes", c.tableRecords);
  for (const auto& [pairCount, t] : c.tablesByPairs) {
    if (t.count * 1000 < c.tables.count && pairCount > 8) continue;
    char label[40];
    std::snprintf(label, sizeof label, "with %lld pairs", static_cast<long long>(pairCount));
    print(label, t);
  }
  const int64_t counted = allNodes.bytes + c.heapTexts.bytes + c.childBlocks.bytes + c.tables.bytes +
                          c.tableRecords.bytes;
  std::printf("counted in all: %.2f MiB\n", counted / kMiB);
  std::printf("tree heap: %zu chunks of 2 MiB (%.2f MiB)\n", dom::treeBlocks().chunkCount(),
              static_cast<double>(dom::treeBlocks().chunkCount()) * 2);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("resident: before reading %.2f MiB, after %.2f MiB, peak %.2f MiB\n", before / 1024.0,
              after / 1024.0, usage.ru_maxrss / 1024.0);
  return 0;
}
