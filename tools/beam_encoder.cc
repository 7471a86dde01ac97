// BeamEncode: block by block, keep the cheapest few OLD read positions, each
// with the blocks that led there; seeks come from the OLD index.
#include <algorithm>

#include "tools/block_encoder.h"
#include "tools/mismatch_count.h"

namespace {

const uint32_t kNoParent = UINT32_MAX;

// One step of a path: where the OLD position stands after a block, and how
// the block got there. Parents always precede their children.
struct Node {
  uint32_t position;
  uint32_t parent;
  BlockKind kind;
};

struct State {
  uint64_t cost;
  uint32_t position;
  uint32_t node;
};

struct Step {
  uint64_t cost;
  uint64_t priority;  // cost plus the estimated cost of the bytes ahead
  uint32_t position;
  uint32_t parentNode;
  BlockKind kind;
};

// The paths of the states alive; compacted now and then so that memory
// follows the paths still reachable, about one node per block.
class PathArena {
 public:
  uint32_t Add(const Node& node) {
    nodes_.push_back(node);
    return static_cast<uint32_t>(nodes_.size() - 1);
  }
  const Node& at(uint32_t i) const { return nodes_[i]; }

  void CompactIfLarge(std::vector<State>* states) {
    if (nodes_.size() < 2 * live_ + (1u << 16)) return;
    std::vector<uint8_t> keep(nodes_.size(), 0);
    for (const State& s : *states) keep[s.node] = 1;
    for (size_t i = nodes_.size(); i-- > 0;)
      if (keep[i] && nodes_[i].parent != kNoParent) keep[nodes_[i].parent] = 1;
    std::vector<uint32_t> remap(nodes_.size(), kNoParent);
    uint32_t count = 0;
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (!keep[i]) continue;
      Node n = nodes_[i];
      if (n.parent != kNoParent) n.parent = remap[n.parent];
      remap[i] = count;
      nodes_[count++] = n;
    }
    nodes_.resize(count);
    for (State& s : *states) s.node = remap[s.node];
    live_ = count;
  }

 private:
  std::vector<Node> nodes_;
  size_t live_ = 0;
};

// Returns an estimate of the bits the `window` NEW bytes from `start` cost
// when read on from OLD at `position`: a Merge's flag and literal per
// differing byte, at most a Literal's 8 bits per byte.
uint64_t AheadBits(const PatchInput& in, uint32_t position, uint32_t start,
                   uint32_t window) {
  uint32_t w = std::min(window, in.newSize - start);
  uint32_t n = std::min(w, in.oldSize - position);
  uint32_t miss = CountMismatches(in.oldData + position, in.newData + start, n) + (w - n);
  return std::min<uint64_t>(9ull * miss, 8ull * w);
}

// Keeps the cheapest step per OLD position.
void KeepCheapestPerPosition(std::vector<Step>* steps) {
  std::sort(steps->begin(), steps->end(), [](const Step& a, const Step& b) {
    return a.position != b.position ? a.position < b.position : a.cost < b.cost;
  });
  steps->erase(std::unique(steps->begin(), steps->end(),
                           [](const Step& a, const Step& b) {
                             return a.position == b.position;
                           }),
               steps->end());
}

// Keeps the `width` steps whose cost and estimate ahead are least: a path
// that is dearer so far but reads on well keeps its place against cheap
// ones that lead nowhere.
void KeepBest(std::vector<Step>* steps, size_t width) {
  auto cheaper = [](const Step& a, const Step& b) {
    return a.priority != b.priority ? a.priority < b.priority
                                    : a.position < b.position;
  };
  if (steps->size() > width) {
    std::nth_element(steps->begin(), steps->begin() + width, steps->end(), cheaper);
    steps->resize(width);
  }
}

}  // namespace

PathPiece BeamPiece(const PatchInput& in, const OldIndex& index,
                    const BeamSettings& settings, uint32_t first, uint32_t last,
                    const std::vector<uint32_t>& starts) {
  PathArena arena;
  std::vector<State> states;
  for (uint32_t p : starts) states.push_back({0, p, arena.Add({p, kNoParent, kCopy})});
  std::vector<Step> steps;
  std::vector<MatchCandidate> matches;
  uint32_t window = std::max<uint32_t>(settings.window, 2u * in.blockSize);
  for (uint32_t b = first; b < last; ++b) {
    uint32_t start = b * in.blockSize;
    uint32_t length = std::min<uint32_t>(in.blockSize, in.newSize - start);
    const uint8_t* target = in.newData + start;
    steps.clear();
    size_t best = 0;
    for (size_t i = 1; i < states.size(); ++i)
      if (states[i].cost < states[best].cost) best = i;
    bool bestCopies = false;
    for (size_t i = 0; i < states.size(); ++i) {
      const State& s = states[i];
      steps.push_back({s.cost + LiteralBits(length), 0, s.position, s.node, kLiteral});
      if (in.oldSize - s.position < length) continue;
      uint32_t miss = CountMismatches(in.oldData + s.position, target, length);
      uint64_t cost = s.cost + (miss == 0 ? CopyBits() : MergeBits(length, miss));
      steps.push_back({cost, 0, s.position + length, s.node, miss ? kMerge : kCopy});
      if (i == best && miss == 0) {
        // A Copy that soon stops agreeing may be worth a seek now.
        uint32_t from = s.position + length, at = start + length;
        uint32_t n = length < settings.seekUnlessMinBlock ? 0 : std::min({
            settings.seekUnlessAgreeing, in.newSize - at, in.oldSize - from});
        bestCopies = CountMismatches(in.oldData + from, in.newData + at, n) == 0;
      }
    }
    if ((settings.seekAlways && length >= 4) || !bestCopies) {
      uint32_t ahead = std::min(settings.lookahead, in.newSize - start);
      index.Find(target, std::max(ahead, length), length, settings.seekCandidates,
                 &matches);
      const State& from = states[best];
      for (const MatchCandidate& m : matches)
        steps.push_back({from.cost + SeekCopyBits(), 0, m.position + length,
                         from.node, kSeekCopy});
    }
    KeepCheapestPerPosition(&steps);
    for (Step& st : steps)
      st.priority = st.cost + (start + length < in.newSize
                                   ? AheadBits(in, st.position, start + length, window)
                                   : 0);
    KeepBest(&steps, static_cast<size_t>(settings.width));
    states.clear();
    for (const Step& st : steps)
      states.push_back({st.cost, st.position,
                        arena.Add({st.position, st.parentNode, st.kind})});
    arena.CompactIfLarge(&states);
  }
  const State* end = &states[0];
  for (const State& s : states)
    if (s.cost < end->cost) end = &s;
  PathPiece piece;
  piece.first = first;
  piece.cost = end->cost;
  piece.blocks.resize(last - first);
  piece.after.resize(last - first);
  uint32_t node = end->node;
  for (uint32_t b = last; b-- > first;) {
    const Node& n = arena.at(node);
    uint32_t length = std::min<uint32_t>(in.blockSize, in.newSize - b * in.blockSize);
    piece.blocks[b - first] = {n.kind, n.kind == kSeekCopy ? n.position - length : 0};
    piece.after[b - first] = n.position;
    node = n.parent;
  }
  piece.start = arena.at(node).position;
  return piece;
}

BlockChoice BeamEncode(const PatchInput& in, const OldIndex& index,
                       const BeamSettings& settings) {
  PathPiece piece = BeamPiece(in, index, settings, 0, BlockCount(in.newSize, in.blockSize), {0});
  BlockChoice choice;
  choice.blockSize = in.blockSize;
  choice.cost = piece.cost;
  choice.blocks = std::move(piece.blocks);
  return settings.refineRadius ? RefineBlocks(in, choice, settings.refineRadius) : choice;
}

uint64_t BlockBits(const PatchInput& in, uint32_t b, const PatchBlock& block,
                   uint32_t before) {
  uint32_t begin = b * in.blockSize;
  uint32_t length = std::min<uint32_t>(in.blockSize, in.newSize - begin);
  if (block.kind == kLiteral) return LiteralBits(length);
  uint32_t from = block.kind == kSeekCopy ? block.oldPosition : before;
  if (block.kind == kSeekCopy && from > kMaxSeekPosition) return UINT64_MAX;
  if (from > in.oldSize || in.oldSize - from < length) return UINT64_MAX;
  uint32_t miss = CountMismatches(in.oldData + from, in.newData + begin, length);
  if (block.kind == kMerge) return MergeBits(length, miss);
  return miss ? UINT64_MAX : block.kind == kSeekCopy ? SeekCopyBits() : CopyBits();
}

uint64_t BlocksBits(const PatchInput& in, const std::vector<PatchBlock>& blocks) {
  if (blocks.size() != BlockCount(in.newSize, in.blockSize)) return UINT64_MAX;
  uint64_t total = 0;
  uint32_t p = 0;
  for (uint32_t b = 0; b < blocks.size(); ++b) {
    uint64_t bits = BlockBits(in, b, blocks[b], p);
    if (bits == UINT64_MAX) return UINT64_MAX;
    total += bits;
    p = NextPosition(in, b, blocks[b], p);
  }
  return total;
}

uint64_t MeasureBody(const PatchInput& input,
                     const std::vector<PatchBlock>& blocks) {
  BitWriter bits(nullptr, 0, 0);
  ByteWriter literals(nullptr, 0);
  if (EncodePatch(input, blocks.data(), static_cast<uint32_t>(blocks.size()),
                  &bits, &literals) != kEncodeOk)
    return UINT64_MAX;
  return uint64_t{bits.Finish()} + literals.length();
}
