// The tokenizer's thread and the builder's side of the queue between them.
//
// Batches go round: the thread fills a free one and hands it over filled;
// the builder takes filled ones in order and gives each back once it has
// taken all its tokens. A rollback bumps the generation (under the lock):
// the builder drops what it holds, and the thread, which checks the
// generation before each token, drops the batch it is filling and reads on
// from the rollback's place. A batch of an older generation is never handed
// over. The lock is taken once per batch on either side, and a side that
// waits is woken only when there is work for it: the thread, usually ahead,
// waits until half the batches are free again.
#include "html5/token_pipeline.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <emmintrin.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "html5/tag_sets.h"
#include "html5/tree_builder.h"

namespace html5 {
namespace {

// A view of a token, as an offset: into the input, or (with kInBatch) into
// its batch's bytes. Offsets are stable while the batch grows, and small:
// every byte of a token the builder's thread reads comes across from the
// other core, so a token is kept to half a cache line.
struct PipedView {
  uint32_t at = 0;
  uint32_t length = 0;
};
constexpr uint32_t kInBatch = uint32_t{1} << 31;

struct PipedAttribute {
  PipedView name;
  PipedView value;  // for a doctype: its public and system ids
};

// A token as the thread read it, with what the builder checks it against.
struct alignas(32) PipedToken {
  PipedView name;
  PipedView data;
  uint32_t attributesAt;  // in the batch's attributes
  uint32_t attributeCount;
  uint32_t end;           // the input offset after it
  uint32_t packed;        // see pack()
};
static_assert(sizeof(PipedToken) == 32);

// The token's kind and flags, its tag, the tokenizer's mode after it, the
// state the thread switched to after it (0 for none, else the state + 1),
// whether its reading depended on the foreign-content flag and the flag it
// was read with.
constexpr int kKindShift = 0;  // 3 bits
constexpr uint32_t kSelfClosing = 1u << 3;
constexpr uint32_t kDataIsInput = 1u << 4;
constexpr uint32_t kForceQuirks = 1u << 5;
constexpr uint32_t kHasPublicId = 1u << 6;
constexpr uint32_t kHasSystemId = 1u << 7;
constexpr uint32_t kAskedForeign = 1u << 8;
constexpr uint32_t kForeignUsed = 1u << 9;
constexpr int kEndModeShift = 10;   // 4 bits
constexpr int kSwitchedShift = 14;  // 3 bits
constexpr int kTagShift = 17;       // 10 bits
static_assert(kTagCount <= 1 << 10);

// ThreadSanitizer does not see streamed stores.
#if defined(__SANITIZE_THREAD__)
constexpr bool kCheckedForRaces = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kCheckedForRaces = true;
#else
constexpr bool kCheckedForRaces = false;
#endif
#else
constexpr bool kCheckedForRaces = false;
#endif

// Up to this size a page's offsets fit a view (copies of its texts may be
// a little longer than the texts).
constexpr size_t kMostPipedInput = size_t{1} << 30;

// Each on lines of its own: the thread fills one while the builder reads
// another.
struct alignas(128) Batch {
  uint64_t generation = 0;
  std::vector<PipedToken> tokens;  // [0, count) filled; sized once
  size_t count = 0;
  // The tokens' texts that are not views of the input.
  std::string bytes;
  std::vector<PipedAttribute> attributes;
};

constexpr size_t kBatchBytes = 64 * 1024;
// A miss costs about as much as building this many tokens takes (the
// builder waits for the thread to read a batch again), so the misses that
// give the thread up are counted beyond one per this many tokens.
constexpr int64_t kTokensPerForgivenMiss = 4096;
constexpr size_t kBatchAttributes = 1024;

// A rough model of the builder's namespace, from the tokens alone: the open
// svg and math elements, and the integration points inside them, where
// start tags follow the HTML rules again.
class NamespaceGuess {
 public:
  // Whether the builder's adjusted current node is foreign.
  bool isForeign() const { return !open_.empty(); }

  // The content state the builder switches to after this start tag.
  std::optional<ContentState> afterStartTag(const Token& token, Tag tag) {
    if (!open_.empty() && !open_.back().integration) {
      if (!breaksOut(token, tag)) {
        if (!token.selfClosing) openForeign(token, tag);
        return std::nullopt;  // a foreign element: its text is data
      }
      while (!open_.empty() && !open_.back().integration) open_.pop_back();
    }
    switch (tag) {
      case Tag::svg:
      case Tag::math:
        if (!token.selfClosing) {
          open_.push_back({tag, tag == Tag::svg ? Namespace::svg : Namespace::mathml, false});
        }
        return std::nullopt;
      case Tag::title:
      case Tag::textarea:
        return ContentState::rcdata;
      case Tag::style:
      case Tag::xmp:
      case Tag::iframe:
      case Tag::noembed:
      case Tag::noframes:
        return ContentState::rawtext;
      case Tag::script:
        return ContentState::scriptData;
      case Tag::plaintext:
        return ContentState::plaintext;
      default:
        return std::nullopt;
    }
  }

  void afterEndTag(Tag tag) {
    if (open_.empty()) return;
    if (!open_.back().integration && (tag == Tag::p || tag == Tag::br)) {
      while (!open_.empty() && !open_.back().integration) open_.pop_back();
      return;
    }
    for (size_t at = open_.size(); at > 0; --at) {
      if (open_[at - 1].tag == tag) {
        open_.resize(at - 1);
        return;
      }
    }
  }

  // After a rollback: all that is known is whether the builder is in
  // foreign content.
  void reset(bool foreign) {
    open_.clear();
    if (foreign) open_.push_back({Tag::svg, Namespace::svg, false});
  }

 private:
  struct Open {
    Tag tag;
    Namespace ns;
    bool integration;  // start tags inside follow the HTML rules
  };

  static bool breaksOut(const Token& token, Tag tag) {
    if (sets::kBreakout.has(tag)) return true;
    if (tag != Tag::font) return false;
    for (const TokenAttribute& attribute : token.attributes) {
      if (attribute.name == "color" || attribute.name == "face" || attribute.name == "size") return true;
    }
    return false;
  }

  static bool declaresHtml(const Token& token) {
    for (const TokenAttribute& attribute : token.attributes) {
      if (attribute.name != "encoding") continue;
      std::string lowered(attribute.value);
      for (char& c : lowered) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      return lowered == "text/html" || lowered == "application/xhtml+xml";
    }
    return false;
  }

  void openForeign(const Token& token, Tag tag) {
    const Open& top = open_.back();
    if (top.ns == Namespace::svg) {
      if (sets::kSpecialSvg.has(tag)) open_.push_back({tag, Namespace::svg, true});
      if (tag == Tag::svg) open_.push_back({tag, Namespace::svg, false});
      return;
    }
    if (sets::kMathText.has(tag)) open_.push_back({tag, Namespace::mathml, true});
    if (tag == Tag::annotationXml) open_.push_back({tag, Namespace::mathml, declaresHtml(token)});
    if (tag == Tag::math) open_.push_back({tag, Namespace::mathml, false});
    if (tag == Tag::svg && top.tag == Tag::annotationXml) open_.push_back({tag, Namespace::svg, false});
  }

  std::vector<Open> open_;
};

// Where the thread reads on from after a rollback.
struct Restart {
  TokenizerPlace place;
  std::optional<ContentState> request;
  bool foreign = false;
  std::string lastStartTag;
};

}  // namespace

struct TokenPipeline::Shared {
  Shared(std::string_view text, Tokenizer& builderTokenizer, const PipelineShape& pipelineShape)
      : input(text), local(builderTokenizer), shape(pipelineShape) {}

  const std::string_view input;
  Tokenizer& local;
  const PipelineShape shape;
  std::vector<std::unique_ptr<Batch>> batches;  // all of them, owned here

  std::mutex mutex;
  std::condition_variable threadWakes;
  std::condition_variable builderWakes;
  // Under the mutex:
  std::deque<Batch*> filled;
  std::vector<Batch*> free;
  bool threadWaits = false;
  bool builderWaits = false;
  bool stopping = false;
  bool failed = false;  // the thread ended on an exception
  Restart restart;
  std::thread thread;
  // Changed under the mutex, read by the thread without it before each
  // token: a cache line of its own, which the builder's thread writes only
  // at a rollback.
  alignas(64) std::atomic<uint64_t> generation{0};

  // The builder's side, its thread only (apart from the line above, which
  // the thread reads all the time).
  alignas(64) Batch* current = nullptr;
  size_t cursor = 0;
  size_t handedEnd = 0;  // where the next token begins
  uint8_t handedEndMode = 0;
  uint32_t guessedSwitch = 0;  // after the token last handed out, as packed
  std::vector<TokenAttribute> attributeViews;  // of the token last handed out
  std::string lastStartBefore;  // the last start tag before current's first token
  bool alone = false;           // the thread is given up: `local` reads
  int64_t handedBefore = 0;     // tokens handed out before current's first
  int64_t starved = 0;          // times the builder found no batch ready, midway
  PipelineCounts counts;
};

namespace {

using Shared = TokenPipeline::Shared;

bool isInside(std::string_view part, std::string_view whole) {
  const auto at = reinterpret_cast<uintptr_t>(part.data());
  const auto begin = reinterpret_cast<uintptr_t>(whole.data());
  return at >= begin && at + part.size() <= begin + whole.size();
}

PipedView keep(Batch& batch, std::string_view view, std::string_view input) {
  if (view.empty()) return {};
  if (isInside(view, input)) {
    return {static_cast<uint32_t>(view.data() - input.data()), static_cast<uint32_t>(view.size())};
  }
  const size_t at = batch.bytes.size();
  batch.bytes.append(view);
  return {static_cast<uint32_t>(at) | kInBatch, static_cast<uint32_t>(view.size())};
}

std::string_view viewOf(PipedView view, const Batch& batch, std::string_view input) {
  const char* base = (view.at & kInBatch) != 0 ? batch.bytes.data() : input.data();
  return {base + (view.at & ~kInBatch), view.length};
}

void store(Batch& batch, const Token& token, Tag tag, std::string_view input, uint32_t flags, uint32_t end) {
  PipedToken piped;
  piped.name = keep(batch, token.name, input);
  piped.data = keep(batch, token.data, input);
  piped.attributesAt = static_cast<uint32_t>(batch.attributes.size());
  piped.attributeCount = static_cast<uint32_t>(token.attributes.size());
  for (const TokenAttribute& attribute : token.attributes) {
    batch.attributes.push_back({keep(batch, attribute.name, input), keep(batch, attribute.value, input)});
  }
  if (token.kind == TokenKind::doctype) {
    batch.attributes.push_back({keep(batch, token.publicId, input), keep(batch, token.systemId, input)});
  }
  piped.end = end;
  piped.packed = static_cast<uint32_t>(token.kind) << kKindShift | (token.selfClosing ? kSelfClosing : 0) |
                 (token.dataIsInput ? kDataIsInput : 0) | (token.forceQuirks ? kForceQuirks : 0) |
                 (token.hasPublicId ? kHasPublicId : 0) | (token.hasSystemId ? kHasSystemId : 0) |
                 static_cast<uint32_t>(tag) << kTagShift | flags;
  PipedToken* to = &batch.tokens[batch.count++];
  if constexpr (kCheckedForRaces) {
    *to = piped;  // a store the race checker sees
  } else {
    // Streamed past the caches: the builder's core read this line last,
    // and taking it back for an ordinary store costs a round trip to it
    // (on the machine measured, it made the thread slower than the builder).
    __m128i halves[2];
    std::memcpy(halves, &piped, sizeof piped);
    auto* lines = reinterpret_cast<__m128i*>(to);
    _mm_stream_si128(lines, halves[0]);
    _mm_stream_si128(lines + 1, halves[1]);
  }
}

TokenKind kindOf(const PipedToken& piped) { return static_cast<TokenKind>(piped.packed >> kKindShift & 7); }


// Empties a batch for the thread to fill. Its texts and attributes grow as
// they are filled (a reading of a small page touches little memory), and
// shrink again after a long text or an attribute flood.
void startBatch(Batch& batch, uint64_t generation) {
  batch.generation = generation;
  batch.count = 0;
  batch.bytes.clear();
  batch.attributes.clear();
  if (batch.bytes.capacity() > 4 * kBatchBytes) std::string().swap(batch.bytes);
  if (batch.attributes.capacity() > 4 * kBatchAttributes) std::vector<PipedAttribute>().swap(batch.attributes);
}

// How many free batches wake a waiting thread.
size_t wakeAt(const PipelineShape& shape) { return shape.batchesAhead / 2 > 0 ? shape.batchesAhead / 2 : 1; }

// Under the mutex.
void giveBack(Shared& s, Batch* batch) {
  s.free.push_back(batch);
  if (s.threadWaits && s.free.size() >= wakeAt(s.shape)) s.threadWakes.notify_one();
}

// Hands a filled batch over (or drops it when a rollback made it stale).
void handOver(Shared& s, Batch*& batch) {
  _mm_sfence();  // the streamed stores are seen before the hand-over
  const std::lock_guard lock(s.mutex);
  if (batch->generation == s.generation.load(std::memory_order_relaxed)) {
    s.filled.push_back(batch);
    if (s.builderWaits) s.builderWakes.notify_one();
  } else {
    s.free.push_back(batch);
  }
  batch = nullptr;
}

// The thread's loop; returns when told to stop.
void produce(Shared& s) {
  Tokenizer tokenizer(s.input);
  NamespaceGuess guess;
  uint64_t generation = 0;
  Batch* batch = nullptr;
  bool atEnd = false;
  // The builder's flag, for the first token after a rollback.
  bool foreignFirstKnown = false;
  bool foreignFirst = false;
  Token token;
  for (;;) {
    if (batch == nullptr || atEnd || s.generation.load(std::memory_order_acquire) != generation) {
      std::unique_lock lock(s.mutex);
      for (;;) {
        if (s.stopping) return;
        if (s.generation.load(std::memory_order_relaxed) != generation) {
          generation = s.generation.load(std::memory_order_relaxed);
          const Restart& restart = s.restart;
          tokenizer.resumeAt(restart.place, restart.lastStartTag);
          if (restart.request) tokenizer.setContentState(*restart.request);
          guess.reset(restart.foreign);
          foreignFirstKnown = true;
          foreignFirst = restart.foreign;
          atEnd = false;
          if (batch != nullptr) {
            s.free.push_back(batch);
            batch = nullptr;
          }
          continue;
        }
        if (batch == nullptr && !atEnd && !s.free.empty()) {
          batch = s.free.back();
          s.free.pop_back();
          startBatch(*batch, generation);
        }
        if (batch != nullptr && !atEnd) break;
        s.threadWaits = true;
        s.threadWakes.wait(lock);
        s.threadWaits = false;
      }
    }
    const bool guessed = s.shape.contraryGuess ? !guess.isForeign() : guess.isForeign();
    const bool foreign = foreignFirstKnown ? foreignFirst : guessed;
    foreignFirstKnown = false;
    tokenizer.setForeignContent(foreign);
    tokenizer.next(token);
    const Tag tag = tagOf(token.name);
    const TokenizerPlace after = tokenizer.place();
    uint32_t flags = static_cast<uint32_t>(after.mode) << kEndModeShift |
                     (tokenizer.askedForeignContent() ? kAskedForeign : 0) | (foreign ? kForeignUsed : 0);
    if (token.kind == TokenKind::startTag) {
      std::optional<ContentState> next = guess.afterStartTag(token, tag);
      if (s.shape.contraryGuess) next = next ? std::nullopt : std::optional(ContentState::rawtext);
      if (next) {
        tokenizer.setContentState(*next);
        flags |= (static_cast<uint32_t>(*next) + 1) << kSwitchedShift;
      }
    } else if (token.kind == TokenKind::endTag) {
      guess.afterEndTag(tag);
    }
    store(*batch, token, tag, s.input, flags, static_cast<uint32_t>(after.position));
    if (token.kind == TokenKind::endOfFile) {
      handOver(s, batch);
      atEnd = true;  // a rollback may still send the thread back
    } else if (batch->count >= batch->tokens.size() || batch->bytes.size() >= kBatchBytes ||
               batch->attributes.size() >= kBatchAttributes) {
      handOver(s, batch);
    }
  }
}

void runThread(Shared& s) {
  try {
    produce(s);
  } catch (...) {
    // The builder's thread reads on alone: what failed here fails there
    // again, in the ordinary way.
    const std::lock_guard lock(s.mutex);
    s.failed = true;
    if (s.builderWaits) s.builderWakes.notify_one();
  }
}

void stopThread(Shared& s) {
  if (!s.thread.joinable()) return;
  {
    const std::lock_guard lock(s.mutex);
    s.stopping = true;
    // Seen before the thread's next token.
    s.generation.fetch_add(1, std::memory_order_release);
    s.threadWakes.notify_one();
  }
  s.thread.join();
}

// The name of the last start tag before the token at `cursor` of the
// current batch.
std::string_view lastStartTagAt(const Shared& s, size_t cursor) {
  if (s.current != nullptr) {
    for (size_t at = cursor; at > 0; --at) {
      const PipedToken& token = s.current->tokens[at - 1];
      if (kindOf(token) == TokenKind::startTag) return viewOf(token.name, *s.current, s.input);
    }
  }
  return s.lastStartBefore;
}

// Gives the thread up: the builder's tokenizer reads on from the token
// about to be handed out.
void goAlone(Shared& s, std::string_view lastStartTag, std::optional<ContentState> request) {
  const std::string name(lastStartTag);  // it may view a batch
  stopThread(s);
  s.alone = true;
  s.counts.readOnAlone = true;
  s.local.resumeAt({s.handedEnd, s.handedEndMode}, name);
  if (request) s.local.setContentState(*request);
}

// Sends the thread back to the start of the token about to be handed out,
// to read it with the builder's state.
void rollBack(Shared& s, bool foreign, std::optional<ContentState> request) {
  ++s.counts.misses;
  const int64_t handed = s.handedBefore + static_cast<int64_t>(s.cursor);
  if (s.counts.misses - handed / kTokensPerForgivenMiss > s.shape.missesBeforeAlone) {
    goAlone(s, lastStartTagAt(s, s.cursor), request);
    return;
  }
  s.lastStartBefore = std::string(lastStartTagAt(s, s.cursor));
  {
    const std::lock_guard lock(s.mutex);
    s.generation.fetch_add(1, std::memory_order_release);
    s.restart.place = {s.handedEnd, s.handedEndMode};
    s.restart.request = request;
    s.restart.foreign = foreign;
    s.restart.lastStartTag = s.lastStartBefore;
    for (Batch* batch : s.filled) s.free.push_back(batch);
    s.filled.clear();
    if (s.current != nullptr) s.free.push_back(s.current);
    s.threadWakes.notify_one();
  }
  s.handedBefore = handed;
  s.current = nullptr;
  s.cursor = 0;
  s.guessedSwitch = request ? static_cast<uint32_t>(*request) + 1 : 0;
}

// Gives the current batch back and takes the next; false when the thread
// failed and the builder's tokenizer reads on instead.
bool takeBatch(Shared& s, std::optional<ContentState> request) {
  if (s.current != nullptr) {
    s.lastStartBefore.assign(lastStartTagAt(s, s.current->count));
    s.handedBefore += static_cast<int64_t>(s.current->count);
  }
  const bool midway = s.current != nullptr;
  std::unique_lock lock(s.mutex);
  if (s.current != nullptr) giveBack(s, s.current);
  s.current = nullptr;
  // A thread that falls behind the builder (its processor taken by other
  // work, say) is given up: the builder would only wait for it.
  const bool starved = midway && s.filled.empty() && !s.failed && ++s.starved > s.shape.waitsBeforeAlone;
  while (s.filled.empty() && !s.failed && !starved) {
    s.builderWaits = true;
    s.builderWakes.wait(lock);
    s.builderWaits = false;
  }
  if (s.filled.empty()) {
    lock.unlock();
    goAlone(s, s.lastStartBefore, request);
    return false;
  }
  s.current = s.filled.front();
  s.filled.pop_front();
  s.cursor = 0;
  return true;
}

}  // namespace

TokenPipeline::TokenPipeline(std::string_view input, Tokenizer& local, const PipelineShape& shape)
    : shared_(std::make_unique<Shared>(input, local, shape)) {
  Shared& s = *shared_;
  const TokenizerPlace start = local.place();
  s.handedEnd = start.position;
  s.handedEndMode = start.mode;
  s.restart.place = start;
  if (input.size() >= kMostPipedInput) {
    s.alone = true;  // past what a piped token's offsets reach
    return;
  }
  for (size_t i = 0; i < shape.batchesAhead + 2; ++i) {
    auto batch = std::make_unique<Batch>();
    batch->tokens.resize(shape.tokensPerBatch > 0 ? shape.tokensPerBatch : 1);
    s.free.push_back(batch.get());
    s.batches.push_back(std::move(batch));
  }
  // Signals sent to the process go to the builder's thread, where the
  // program's handlers expect them (and hold them back around writes);
  // faults stay with the thread that caused them.
  sigset_t blocked;
  sigset_t previous;
  sigfillset(&blocked);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&blocked, fault);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  try {
    s.thread = std::thread(runThread, std::ref(s));
  } catch (const std::system_error&) {
    s.alone = true;  // no thread to be had: the builder's tokenizer reads
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TokenPipeline::~TokenPipeline() { stopThread(*shared_); }

Tag TokenPipeline::next(Token& token, bool foreign, std::optional<ContentState> request) {
  Shared& s = *shared_;
  const uint32_t requested = request ? static_cast<uint32_t>(*request) + 1 : 0;
  for (;;) {
    if (s.alone) [[unlikely]] {
      s.local.setForeignContent(foreign);
      s.local.next(token);
      return tagOf(token.name);
    }
    if (s.current == nullptr || s.cursor == s.current->count) {
      if (!takeBatch(s, request)) continue;
    }
    const Batch& batch = *s.current;
    const PipedToken& piped = batch.tokens[s.cursor];
    const uint32_t packed = piped.packed;
    const bool foreignMissed = (packed & kAskedForeign) != 0 && ((packed & kForeignUsed) != 0) != foreign;
    if (requested != s.guessedSwitch || foreignMissed) [[unlikely]] {
      rollBack(s, foreign, request);
      continue;
    }
    ++s.cursor;
    s.handedEnd = piped.end;
    s.handedEndMode = static_cast<uint8_t>(packed >> kEndModeShift & 15);
    s.guessedSwitch = packed >> kSwitchedShift & 7;
    const TokenKind kind = kindOf(piped);
    token.kind = kind;
    token.name = viewOf(piped.name, batch, s.input);
    token.data = viewOf(piped.data, batch, s.input);
    token.dataIsInput = (packed & kDataIsInput) != 0;
    token.selfClosing = (packed & kSelfClosing) != 0;
    token.forceQuirks = (packed & kForceQuirks) != 0;
    token.hasPublicId = (packed & kHasPublicId) != 0;
    token.hasSystemId = (packed & kHasSystemId) != 0;
    token.publicId = {};
    token.systemId = {};
    token.attributes = {};
    if (kind == TokenKind::doctype) {
      const PipedAttribute& ids = batch.attributes[piped.attributesAt];
      token.publicId = viewOf(ids.name, batch, s.input);
      token.systemId = viewOf(ids.value, batch, s.input);
    } else if (piped.attributeCount != 0) {
      s.attributeViews.clear();
      for (uint32_t at = piped.attributesAt; at < piped.attributesAt + piped.attributeCount; ++at) {
        const PipedAttribute& attribute = batch.attributes[at];
        s.attributeViews.push_back({viewOf(attribute.name, batch, s.input), viewOf(attribute.value, batch, s.input)});
      }
      token.attributes = s.attributeViews;
    }
    return static_cast<Tag>(packed >> kTagShift & 0x3FF);
  }
}

size_t TokenPipeline::position() const {
  return shared_->alone ? shared_->local.position() : shared_->handedEnd;
}

PipelineCounts TokenPipeline::counts() const { return shared_->counts; }

bool pipelinePays(size_t inputSize) {
  if (inputSize < kPipelineFrom || inputSize >= kMostPipedInput) return false;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 2;
}

ReadResult readHtmlPipelined(const base::SharedBytes* page, std::string_view utf8,
                             EncodingState encoding, PageBytes pageBytes,
                             const PipelineShape& shape, PipelineCounts* counts) {
  TreeBuilder builder(utf8, page, encoding);
  if (pageBytes == PageBytes::mayGoBack) builder.releaseReadPage();
  {
    TokenPipeline pipeline(utf8, builder.tokenizer_, shape);
    builder.pipeline_ = &pipeline;
    builder.run();
    builder.pipeline_ = nullptr;
    if (counts != nullptr) *counts = pipeline.counts();
  }
  return ReadResult{std::move(builder.document), builder.changeEncodingTo};
}

}  // namespace html5
