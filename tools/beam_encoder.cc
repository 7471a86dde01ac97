// BeamEncode: block by block, keep the cheapest few OLD read positions, each
// with the blocks that led there; seeks come from the OLD index.
#include <algorithm>

#include "tools/beam_step.h"
#include "tools/block_encoder.h"
#include "tools/mismatch_count.h"

namespace {

const uint32_t kNoParent = UINT32_MAX;

// One step of a path: `run` blocks of one kind (0 for a path's start),
// where the OLD position stands after them. Parents always precede their
// children.
struct Node {
  uint32_t position;
  uint32_t parent;
  BlockKind kind;
  uint16_t run;
};

const uint16_t kMaxRun = UINT16_MAX;

// The paths of the states alive. Now and then the nodes no state reaches
// are dropped and the steps all paths share are handed on, so that memory
// follows the stretch where the paths still differ, not the whole piece.
class PathArena {
 public:
  uint32_t Add(const Node& node) {
    nodes_.push_back(node);
    return static_cast<uint32_t>(nodes_.size() - 1);
  }
  const Node& at(uint32_t i) const { return nodes_[i]; }
  // One more block at the end of node i's run, standing at `position`.
  void Extend(uint32_t i, uint32_t position) {
    nodes_[i].position = position;
    ++nodes_[i].run;
  }

  // Calls commit(node) for the nodes before the last one every state
  // descends from, in path order (the first ever is the root), and makes
  // that one the root.
  template <typename Commit>
  void CompactIfLarge(std::vector<BeamState>* states, const Commit& commit) {
    if (nodes_.size() < 2 * live_ + (1u << 11)) return;
    keep_.assign(nodes_.size(), 0);
    for (const BeamState& s : *states) keep_[s.node] = 1;
    for (size_t i = nodes_.size(); i-- > 0;)
      if (keep_[i] && nodes_[i].parent != kNoParent) keep_[nodes_[i].parent] = 1;
    remap_.assign(nodes_.size(), kNoParent);
    uint32_t count = 0;
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (!keep_[i]) continue;
      Node n = nodes_[i];
      if (n.parent != kNoParent) n.parent = remap_[n.parent];
      remap_[i] = count;
      nodes_[count++] = n;
    }
    nodes_.resize(count);
    for (BeamState& s : *states) s.node = remap_[s.node];
    // Ancestors of every state are those below which all states lie; they
    // form the chain 0 .. shared, as parents precede their children.
    std::vector<uint32_t>& below = remap_;
    below.assign(count, 0);
    for (const BeamState& s : *states) ++below[s.node];
    uint32_t shared = 0;
    for (uint32_t i = count; i-- > 0;) {
      if (below[i] == states->size()) {
        shared = i;
        break;
      }
      if (nodes_[i].parent != kNoParent) below[nodes_[i].parent] += below[i];
    }
    for (uint32_t i = 0; i < shared; ++i) commit(nodes_[i]);
    nodes_.erase(nodes_.begin(), nodes_.begin() + shared);
    nodes_[0].parent = kNoParent;
    for (size_t i = 1; i < nodes_.size(); ++i) nodes_[i].parent -= shared;
    for (BeamState& s : *states) s.node -= shared;
    live_ = nodes_.size();
  }

 private:
  std::vector<Node> nodes_;
  std::vector<uint8_t> keep_;
  std::vector<uint32_t> remap_;
  size_t live_ = 0;
};

}  // namespace

PathPiece BeamPiece(const PatchInput& in, const OldIndex& index,
                    const BeamSettings& settings, uint32_t first, uint32_t last,
                    const std::vector<uint32_t>& starts) {
  PathPiece piece;
  piece.first = first;
  piece.kinds.resize(last - first);
  piece.after.resize(last - first);
  auto setBlock = [&](uint32_t b, const Node& n) {
    piece.kinds[b - first] = n.kind;
    piece.after[b - first] = n.position;
  };
  // Sets the blocks of node n, the last of which is block `end` - 1.
  auto setRun = [&](uint32_t end, const Node& n) {
    uint32_t position = n.position;
    for (uint32_t b = end; b-- > end - n.run;) {
      setBlock(b, {position, 0, n.kind, 1});
      if (n.kind != kLiteral)
        position -= BlockLength(in, b);
    }
  };
  uint32_t committed = 0;  // blocks the arena handed on
  auto commit = [&](const Node& n) {
    if (n.run == 0) piece.start = n.position;
    setRun(first + committed + n.run, n);
    committed += n.run;
  };
  PathArena arena;
  std::vector<BeamState> states, next;
  for (uint32_t p : starts) states.push_back({0, p, arena.Add({p, kNoParent, kCopy, 0})});
  BeamStepper stepper(in, index, settings);
  std::vector<uint32_t> children;
  for (uint32_t b = first; b < last; ++b) {
    const BeamState& best = states[BeamStepper::Cheapest(states.data(), states.size())];
    if (uint32_t run = std::min(stepper.InStepBlocks(best.position, b), last - b)) {
      // In step: the states that copy on do so, in nodes of at most
      // kMaxRun blocks; the others are dropped.
      states.resize(stepper.KeepCopying(states.data(), states.size(), b, run));
      for (BeamState& on : states) {
        for (uint32_t done = 0; done < run;) {
          const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(run - done, kMaxRun));
          on.position += n * in.blockSize;
          on.node = arena.Add({on.position, on.node, kCopy, n});
          done += n;
        }
        on.cost += run * CopyBits(in.costs);
      }
      b += run - 1;
      arena.CompactIfLarge(&states, commit);
      continue;
    }
    const size_t kept = stepper.Step(states.data(), states.size(), b);
    const BeamStep* steps = stepper.steps();
    children.assign(states.size(), 0);
    for (size_t i = 0; i < kept; ++i) ++children[steps[i].from];
    next.resize(kept);
    for (size_t i = 0; i < kept; ++i) {
      // The only child of a run that goes on in the same way lengthens it.
      const BeamStep& st = steps[i];
      const uint32_t parentNode = states[st.from].node;
      const Node& parent = arena.at(parentNode);
      bool extend = children[st.from] == 1 && st.kind != kSeekCopy &&
                    parent.kind == st.kind && parent.run != 0 && parent.run < kMaxRun;
      if (extend) arena.Extend(parentNode, st.position);
      // Field by field: a state built whole on the stack and copied stalls.
      BeamState& to = next[i];
      to.cost = st.cost;
      to.position = st.position;
      to.node = extend ? parentNode : arena.Add({st.position, parentNode, st.kind, 1});
    }
    states.swap(next);
    arena.CompactIfLarge(&states, commit);
  }
  const BeamState* end = &states[0];
  for (const BeamState& s : states)
    if (s.cost < end->cost) end = &s;
  piece.cost = end->cost;
  // The path back to the arena's root: the piece's start, or the last run
  // not yet handed on.
  uint32_t b = last;
  for (uint32_t node = end->node; node != kNoParent; node = arena.at(node).parent) {
    const Node& n = arena.at(node);
    setRun(b, n);
    b -= n.run;
    if (n.run == 0) piece.start = n.position;
  }
  return piece;
}

BlockChoice BeamEncode(const PatchInput& in, const OldIndex& index,
                       const BeamSettings& settings) {
  PathPiece piece = BeamPiece(in, index, settings, 0, BlockCount(in.newSize, in.blockSize), {0});
  BlockChoice choice;
  choice.blockSize = in.blockSize;
  choice.cost = piece.cost;
  choice.blocks.resize(piece.kinds.size());
  for (uint32_t b = 0; b < choice.blocks.size(); ++b) choice.blocks[b] = PieceBlock(in, piece, b);
  return settings.refineRadius ? RefineBlocks(in, choice, settings.refineRadius) : choice;
}

uint64_t BlockBits(const PatchInput& in, uint32_t b, const PatchBlock& block,
                   uint32_t before) {
  uint32_t begin = b * in.blockSize;
  uint32_t length = BlockLength(in, b);
  if (block.kind == kLiteral) return LiteralBits(in.costs, length);
  uint32_t from = block.kind == kSeekCopy ? block.oldPosition : before;
  if (block.kind == kSeekCopy && from > in.seekLimit) return UINT64_MAX;
  if (from > in.oldSize || in.oldSize - from < length) return UINT64_MAX;
  uint32_t miss = CountMismatches(in.oldData + from, in.newData + begin, length);
  if (block.kind == kMerge) return MergeBits(in.costs, length, miss);
  return miss ? UINT64_MAX : block.kind == kSeekCopy ? SeekCopyBits(in.costs, before, from)
                                                      : CopyBits(in.costs);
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
