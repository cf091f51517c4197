// The element and group heaps compare tags kept beside the heap once they
// are large. Whatever they keep, every operation must leave what the plain
// rules give: the same storage order, the same cursor, the same popped
// value, also when callers write through Get between the heap operations.
// The reference is a vector run through those rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/heap.h>
#include <dimsekit/model/vr.h>

namespace dimsekit {

namespace {

// The heap rules on a vector, with the cursor each operation leaves: a new
// element stops below an equal parent; a sift-down gives ties to the left
// child and stops at a child that is not smaller.
template <class T, class Less>
struct ReferenceHeap {
  std::vector<T> v;
  T Popped{};
  bool HasCursor = false;
  uint32_t Cursor = 0;

  void SetCursor(size_t i) {
    HasCursor = true;
    Cursor = static_cast<uint32_t>(i);
  }
  void ClearCursor() {
    HasCursor = false;
    Cursor = 0;
  }
  size_t SiftDown(size_t i, const T& x) {
    for (;;) {
      size_t l = 2 * i + 1, r = 2 * i + 2;
      if (r >= v.size()) {
        if (l < v.size() && Less()(v[l], x)) {
          v[i] = v[l];
          i = l;
        }
        return i;
      }
      size_t k = Less()(v[r], v[l]) ? r : l;
      if (!Less()(v[k], x)) return i;
      v[i] = v[k];
      i = k;
    }
  }
  void Push(const T& x) {
    v.push_back(x);
    if (v.size() == 1) return;
    size_t i = v.size() - 1;
    for (;;) {
      size_t p = (i - 1) / 2;
      SetCursor(p);  // the parent was the last element reached
      if (!Less()(v[i], v[p])) break;
      std::swap(v[i], v[p]);
      if (i == 1 || i == 2) break;
      i = p;
    }
  }
  void Pop() {
    if (v.empty()) return;
    Popped = v[0];
    if (v.size() == 1) {
      v.pop_back();
      ClearCursor();
      return;
    }
    T x = v.back();
    v.pop_back();
    size_t i = SiftDown(0, x);
    v[i] = x;
    SetCursor(i);
  }
  bool RemoveFromHeap(size_t index) {
    if (index >= v.size()) return false;
    ClearCursor();
    if (index == v.size() - 1) {
      v.pop_back();
      return true;
    }
    T x = v.back();
    v.pop_back();
    size_t i = index;
    while (i > 0) {
      size_t p = (i - 1) / 2;
      if (!Less()(x, v[p])) break;
      v[i] = v[p];
      i = p;
    }
    if (i == index) i = SiftDown(index, x);
    v[i] = x;
    SetCursor(i);
    return true;
  }
};

// Small generator, so that a failure replays.
struct Random {
  uint32_t State;
  uint32_t Next() {
    State = State * 1103515245u + 12345u;
    return State >> 8;
  }
  uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
};

// Elements whose tags repeat a lot (ties) and use the high bit of group and
// element (unsigned order).
struct Elements {
  typedef VR* Type;
  typedef PointeeLess<VR*> Less;
  std::vector<std::unique_ptr<VR>> Made;
  VR* Make(Random& random) {
    static const uint16_t Groups[] = {0x0008, 0x0009, 0x7FE0, 0xFFFE};
    uint16_t group = Groups[random.Below(4)];
    uint16_t element = static_cast<uint16_t>((random.Below(2) ? 0x8000 : 0) | random.Below(12));
    Made.emplace_back(new VR(group, element, 0, static_cast<int>(0)));
    return Made.back().get();
  }
};

struct Groups {
  typedef VRGroupPQueue* Type;
  typedef PointeeLess<VRGroupPQueue*> Less;
  std::vector<std::unique_ptr<VRGroupPQueue>> Made;
  VRGroupPQueue* Make(Random& random) {
    uint16_t group = static_cast<uint16_t>((random.Below(2) ? 0xFF00 : 0) | random.Below(40));
    Made.emplace_back(new VRGroupPQueue(group));
    return Made.back().get();
  }
};

// The heap's chain, cursor, size and popped value against the reference.
template <class Heap, class Reference>
::testing::AssertionResult SameState(Heap& heap, const Reference& reference) {
  if (heap.GetSize() != reference.v.size())
    return ::testing::AssertionFailure() << "size " << heap.GetSize() << " != " << reference.v.size();
  if (!(heap.Popped == reference.Popped)) return ::testing::AssertionFailure() << "popped value differs";
  typename Heap::Node* cursorNode = nullptr;
  uint32_t i = 0;
  typename Heap::Node* last = nullptr;
  for (typename Heap::Node* node = heap.First; node; last = node, node = node->Next, ++i) {
    if (i >= reference.v.size()) return ::testing::AssertionFailure() << "chain longer than the heap";
    if (!(node->Data == reference.v[i])) return ::testing::AssertionFailure() << "storage differs at " << i;
    if (reference.HasCursor && i == reference.Cursor) cursorNode = node;
  }
  if (i != reference.v.size() || last != heap.Last) return ::testing::AssertionFailure() << "chain ends wrong";
  if (heap.CursorNode != cursorNode || heap.CursorIndex != reference.Cursor)
    return ::testing::AssertionFailure() << "cursor at " << heap.CursorIndex << (heap.CursorNode ? "" : " (none)")
                                         << ", expected " << reference.Cursor
                                         << (reference.HasCursor ? "" : " (none)");
  return ::testing::AssertionSuccess();
}

// Runs phases of random operations on a heap and the reference: pushes,
// pops (also on an empty heap), removals anywhere (also at and past the
// end), reads that move the cursor, writes through Get that put another
// value (perhaps of another order) at an index, and the array's own Add and
// RemoveAt in between.
template <class Values, class Heap>
void RunAgainstReference(uint32_t seed) {
  struct Phase {
    int Operations, Push, Pop, Remove, Read, Write, Add, RemoveAt;  // weights out of 100
  };
  const Phase phases[] = {
      {3000, 70, 15, 5, 5, 5, 0, 0},   // grows large
      {2000, 25, 25, 0, 0, 50, 0, 0},  // a write beside almost every operation
      {3000, 50, 45, 5, 0, 0, 0, 0},   // heap operations only
      {3000, 8, 90, 0, 2, 0, 0, 0},    // drains, and pops on the empty heap
      {1500, 52, 48, 0, 0, 0, 0, 0},   // stays small, around where keys start
      {4000, 60, 30, 4, 3, 3, 0, 0},   // large again
      {2000, 45, 45, 0, 0, 0, 5, 5},   // the array's own changes
  };
  Values values;
  Heap heap;
  ReferenceHeap<typename Values::Type, typename Values::Less> reference;
  Random random{seed};
  int step = 0;
  for (const Phase& phase : phases) {
    for (int n = 0; n < phase.Operations; ++n, ++step) {
      uint32_t pick = random.Below(100);
      uint32_t size = heap.GetSize();
      if (pick < static_cast<uint32_t>(phase.Push)) {
        typename Values::Type value = values.Make(random);
        EXPECT_EQ(value, heap.Push(value));
        reference.Push(value);
      } else if ((pick -= phase.Push) < static_cast<uint32_t>(phase.Pop)) {
        typename Values::Type& popped = heap.Pop();
        reference.Pop();
        ASSERT_EQ(&heap.Popped, &popped);
      } else if ((pick -= phase.Pop) < static_cast<uint32_t>(phase.Remove)) {
        uint32_t index = random.Below(size + 2);
        ASSERT_EQ(reference.RemoveFromHeap(index), heap.RemoveFromHeap(index) != 0) << "step " << step;
      } else if ((pick -= phase.Remove) < static_cast<uint32_t>(phase.Read)) {
        uint32_t index = random.Below(size + 1);
        typename Values::Type& got = heap.Get(index);
        if (index < size) {
          reference.SetCursor(index);
          ASSERT_EQ(reference.v[index], got);
        } else {
          ASSERT_EQ(&Heap::Missing(), &got);
        }
      } else if ((pick -= phase.Read) < static_cast<uint32_t>(phase.Write)) {
        if (size) {
          uint32_t index = random.Below(size);
          typename Values::Type value = values.Make(random);
          heap.Get(index) = value;
          reference.v[index] = value;
          reference.SetCursor(index);
        }
      } else if ((pick -= phase.Write) < static_cast<uint32_t>(phase.Add)) {
        typename Values::Type value = values.Make(random);
        heap.Add(value);
        reference.v.push_back(value);
      } else {
        uint32_t index = random.Below(size + 1);
        ASSERT_EQ(index < size, heap.RemoveAt(index) != 0);
        if (index < size) reference.v.erase(reference.v.begin() + index);
        reference.ClearCursor();
      }
      ASSERT_TRUE(SameState(heap, reference)) << "step " << step;
    }
  }
  while (heap.GetSize()) heap.Pop();
}

TEST(HeapOrderTest, ElementHeapFollowsTheRulesThroughEveryOperation) {
  for (uint32_t seed : {1u, 77u, 2024u}) {
    SCOPED_TRACE(seed);
    RunAgainstReference<Elements, PQueueOfPtr<VR*>>(seed);
  }
}

TEST(HeapOrderTest, GroupHeapFollowsTheRulesThroughEveryOperation) {
  for (uint32_t seed : {5u, 31337u}) {
    SCOPED_TRACE(seed);
    RunAgainstReference<Groups, PQueueOfPtr<VRGroupPQueue*>>(seed);
  }
}

// Elements with tags 1..count of group 0x0010, pushed in that order: the
// storage order is the tag order.
void FillAscending(PQueueOfPtr<VR*>& heap, std::vector<std::unique_ptr<VR>>& made, int count) {
  for (int i = 1; i <= count; ++i) {
    made.emplace_back(new VR(0x0010, static_cast<uint16_t>(i), 0, static_cast<int>(0)));
    heap.Push(made.back().get());
  }
}

TEST(HeapOrderTest, AValueWrittenThroughGetIntoALargeHeapDecidesTheNextPops) {
  std::vector<std::unique_ptr<VR>> made;
  PQueueOfPtr<VR*> heap;
  FillAscending(heap, made, 1000);
  // Index 2 holds tag 3; the written element is smaller than everything.
  // The first pop must prefer it to tag 2 (index 1) when it fills the root.
  VR smallest(0x0008, 0x0001, 0, static_cast<int>(0));
  heap.Get(2) = &smallest;
  EXPECT_EQ(1, heap.Pop()->Element);
  EXPECT_EQ(&smallest, heap.Pop());
  EXPECT_EQ(2, heap.Pop()->Element);
  // A larger element written over the root comes out first all the same,
  // and the rest follow in tag order without tag 4.
  VR largest(0x7FE0, 0x0010, 0, static_cast<int>(0));
  heap.Get(0) = &largest;
  EXPECT_EQ(&largest, heap.Pop());
  for (int element = 5; element <= 1000; ++element) ASSERT_EQ(element, heap.Pop()->Element);
  EXPECT_EQ(0u, heap.GetSize());
}

TEST(HeapOrderTest, ACopyOfALargeHeapIsAViewThatLeavesTheHeapWorking) {
  std::vector<std::unique_ptr<VR>> made;
  PQueueOfPtr<VR*> heap;
  FillAscending(heap, made, 500);
  VR smallest(0x0008, 0x0001, 0, static_cast<int>(0));
  {
    PQueueOfPtr<VR*> view(heap);
    EXPECT_EQ(heap.First, view.First);
    EXPECT_EQ(500u, view.GetSize());
    EXPECT_EQ(made[250].get(), view.Get(250));
    // The view writes into the heap's own nodes; the heap must see it.
    view.Get(2) = &smallest;
  }
  EXPECT_EQ(1, heap.Pop()->Element);
  EXPECT_EQ(&smallest, heap.Pop());
  EXPECT_EQ(2, heap.Pop()->Element);
  for (int element = 4; element <= 500; ++element) ASSERT_EQ(element, heap.Pop()->Element);
}

}  // namespace

}  // namespace dimsekit
