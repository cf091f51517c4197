// Array (indexed chain with a forward cursor), the heaps laid over it, and
// FixedArrayElement.
#include "toolkit/model/array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "toolkit/model/vr.h"

namespace {

Array<int>* MakeArray(std::initializer_list<int> values) {
  Array<int>* array = new Array<int>();
  for (int v : values) array->Add(v);
  return array;
}

// Counts destructor runs, to see which operations destroy held values.
struct Counted {
  static int Destroyed;
  int Value = 0;
  ~Counted() { ++Destroyed; }
};
int Counted::Destroyed = 0;

template <class Queue>
std::vector<int> Drain(Queue& queue) {
  std::vector<int> out;
  while (queue.GetSize()) out.push_back(queue.Pop());
  return out;
}

TEST(ArrayTest, ForwardWalkStepsTheCursorAndOutOfRangeLeavesItAlone) {
  std::unique_ptr<Array<int>> array(MakeArray({10, 11, 12}));
  EXPECT_EQ(nullptr, array->CursorNode);
  EXPECT_EQ(10, array->Get(0));
  EXPECT_EQ(array->First, array->CursorNode);
  EXPECT_EQ(11, array->Get(1));
  EXPECT_EQ(1u, array->CursorIndex);
  EXPECT_EQ(12, array->Get(2));
  EXPECT_EQ(array->Last, array->CursorNode);
  EXPECT_EQ(2u, array->CursorIndex);

  EXPECT_EQ(&Array<int>::Missing(), &array->Get(5));
  EXPECT_EQ(&Array<int>::Missing(), &array->Get(3));
  EXPECT_EQ(array->Last, array->CursorNode);
  EXPECT_EQ(2u, array->CursorIndex);
}

TEST(ArrayTest, OnlyTheNextIndexIsServedFromTheCursor) {
  std::unique_ptr<Array<int>> array(MakeArray({10, 11, 12, 13}));
  // A cursor that claims node 0 is index 1: the next index steps from it...
  array->CursorNode = array->First;
  array->CursorIndex = 1;
  EXPECT_EQ(11, array->Get(2));
  // ...while the same index again, or any other, walks from an end.
  array->CursorNode = array->First;
  array->CursorIndex = 2;
  EXPECT_EQ(12, array->Get(2));
  EXPECT_EQ(10, array->Get(0));
  EXPECT_EQ(13, array->Get(3));
}

TEST(ArrayTest, RemoveAtClearsTheCursorAlsoWhenOutOfRange) {
  std::unique_ptr<Array<int>> array(MakeArray({10, 11, 12}));
  array->Get(1);
  EXPECT_FALSE(array->RemoveAt(3));
  EXPECT_EQ(nullptr, array->CursorNode);
  EXPECT_EQ(0u, array->CursorIndex);
  EXPECT_EQ(3u, array->GetSize());

  array->Get(2);
  EXPECT_TRUE(array->RemoveAt(1));
  EXPECT_EQ(nullptr, array->CursorNode);
  ASSERT_EQ(2u, array->GetSize());
  EXPECT_EQ(10, array->Get(0));
  EXPECT_EQ(12, array->Get(1));
  EXPECT_EQ(array->First->Next, array->Last);
  EXPECT_EQ(array->Last->Prev, array->First);
}

TEST(ArrayTest, RemovingTheOnlyElementEmptiesTheChain) {
  std::unique_ptr<Array<int>> array(MakeArray({7}));
  EXPECT_TRUE(array->RemoveAt(0));
  EXPECT_EQ(nullptr, array->First);
  EXPECT_EQ(nullptr, array->Last);
  EXPECT_EQ(0u, array->GetSize());
  EXPECT_FALSE(array->RemoveAt(0));
}

TEST(ArrayTest, RemoveAtAndDestructionRunTheValueDestructor) {
  Counted::Destroyed = 0;
  {
    Array<Counted> array;
    array.Add(Counted());
    array.Add(Counted());
    array.Add(Counted());
    Counted::Destroyed = 0;  // the temporaries passed to Add
    array.RemoveAt(1);
    EXPECT_EQ(1, Counted::Destroyed);
  }
  EXPECT_EQ(3, Counted::Destroyed);  // two held values, and Missing() was never made
}

TEST(ArrayTest, PointerArraysNeverDeleteThePointees) {
  // The sanitizer and valgrind runs turn a wrong delete here into a failure.
  int a = 1, b = 2;
  {
    Array<int*> owning;
    owning.Add(&a);
    owning.Add(&b);
  }
  int* heapValue = new int(3);
  {
    Array<int*> view(0);
    view.Add(heapValue);  // a non-owning array leaks its node by contract; remove it by hand
    view.RemoveAt(0);
  }
  EXPECT_EQ(3, *heapValue);
  delete heapValue;
}

TEST(ArrayTest, CopyIsANonOwningViewOfTheSameNodes) {
  std::unique_ptr<Array<int>> array(MakeArray({1, 2, 3}));
  {
    Array<int> view(*array);
    EXPECT_FALSE(view.OwnsNodes);
    EXPECT_EQ(array->First, view.First);
    EXPECT_EQ(array->Last, view.Last);
    EXPECT_EQ(3u, view.GetSize());
    view.Get(1) = 20;  // same node: the original sees it
  }
  // The view's destruction freed nothing: the original is intact.
  ASSERT_EQ(3u, array->GetSize());
  EXPECT_EQ(1, array->Get(0));
  EXPECT_EQ(20, array->Get(1));
  EXPECT_EQ(3, array->Get(2));
}

TEST(PQueueTest, PopsInAscendingOrderAndAFifthPopRepeatsTheLastValue) {
  PQueue<int> queue;
  for (int v : {5, 3, 8, 1}) queue.Push(v);
  EXPECT_EQ(1, queue.Pop());
  EXPECT_EQ(3, queue.Pop());
  EXPECT_EQ(5, queue.Pop());
  EXPECT_EQ(8, queue.Pop());
  EXPECT_EQ(0u, queue.GetSize());
  EXPECT_EQ(8, queue.Pop());
  EXPECT_EQ(0u, queue.GetSize());
  EXPECT_EQ(&queue.Popped, &queue.Pop());
}

TEST(PQueueTest, EveryPermutationComesOutSorted) {
  std::vector<int> values = {4, 1, 3, 1, 2, 5, 2};
  std::sort(values.begin(), values.end());
  std::vector<int> order = values;
  do {
    PQueue<int> queue;
    for (int v : order) queue.Push(v);
    ASSERT_EQ(values, Drain(queue));
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(PQueueTest, PopsInterleavedWithPushesStaySorted) {
  PQueue<int> queue;
  std::vector<int> out;
  for (int v : {9, 4, 7}) queue.Push(v);
  out.push_back(queue.Pop());  // 4
  for (int v : {1, 8, 2}) queue.Push(v);
  std::vector<int> rest = Drain(queue);
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ((std::vector<int>{4, 1, 2, 7, 8, 9}), out);
}

// Removing from the middle must leave a valid heap whatever slot is freed:
// remove every index of several heaps in turn and drain the rest.
TEST(PQueueTest, RemoveFromHeapKeepsHeapOrderAtEveryIndex) {
  const std::vector<std::vector<int>> pushes = {
      {5, 3, 8, 1, 9, 2, 7, 4, 6}, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}, {3, 3, 1, 3, 1, 2, 2}};
  for (const std::vector<int>& values : pushes) {
    for (uint32_t index = 0; index < values.size(); ++index) {
      PQueue<int> queue;
      for (int v : values) queue.Push(v);
      int removed = queue.Get(index);
      ASSERT_TRUE(queue.RemoveFromHeap(index));
      std::vector<int> expected = values;
      expected.erase(std::find(expected.begin(), expected.end(), removed));
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(expected, Drain(queue)) << "removing index " << index;
    }
  }
  PQueue<int> queue;
  queue.Push(1);
  EXPECT_FALSE(queue.RemoveFromHeap(1));
  EXPECT_EQ(1u, queue.GetSize());
}

TEST(PQueueOfPtrTest, OrdersElementsByTagWhateverThePushOrder) {
  VR patientName(0x0010, 0x0010, 0, 0), patientId(0x0010, 0x0020, 0, 0), sopClass(0x0008, 0x0016, 0, 0);
  std::vector<VR*> order = {&patientName, &patientId, &sopClass};
  std::sort(order.begin(), order.end());
  do {
    PQueueOfPtr<VR*> queue;
    for (VR* vr : order) queue.Push(vr);
    EXPECT_EQ(&sopClass, queue.Pop());
    EXPECT_EQ(&patientName, queue.Pop());
    EXPECT_EQ(&patientId, queue.Pop());
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(FixedArrayElementTest, ComparesTheKeyOnly) {
  FixedArrayElement<unsigned int, int> low{0x00080016u, 99}, high{0x80000000u, 1};
  EXPECT_TRUE(low < high);
  EXPECT_FALSE(high < low);
  EXPECT_TRUE(high > low);
  FixedArrayElement<unsigned int, int> sameKey{0x00080016u, -5};
  EXPECT_FALSE(low < sameKey);
  EXPECT_FALSE(sameKey < low);
}

}  // namespace
