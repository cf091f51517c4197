// The heaps laid over an Array: PQueue compares the values, PQueueOfPtr the
// pointed-to objects.
#include <dimsekit/model/heap.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <dimsekit/model/vr.h>

namespace dimsekit {

namespace {

// Empties the queue and returns the values in pop order, duplicates included. The loop asks
// GetSize because a Pop on an empty queue still returns a value, so the result of Pop can't mark
// the end.
template <class Queue>
std::vector<int> Drain(Queue& queue) {
  std::vector<int> out;
  while (queue.GetSize()) out.push_back(queue.Pop());
  return out;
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
  // Pop returns a reference to the queue's own Popped member, so a caller that needs the value
  // after the next Pop must copy it.
  EXPECT_EQ(&queue.Popped, &queue.Pop());
}

TEST(PQueueTest, EveryPermutationComesOutSorted) {
  std::vector<int> values = {4, 1, 3, 1, 2, 5, 2};
  // Sorted values serve twice: as the expected output, and as the start next_permutation needs to
  // reach all 1260 distinct orders (7! / (2! * 2!), since 1 and 2 repeat).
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
  // The 4 left before 1 and 2 were pushed, so only the part after it is ascending.
  EXPECT_EQ((std::vector<int>{4, 1, 2, 7, 8, 9}), out);
}

// Removing from the middle must leave a valid heap whatever index is freed:
// remove every index of several heaps in turn and drain the rest.
TEST(PQueueTest, RemoveFromHeapKeepsHeapOrderAtEveryIndex) {
  const std::vector<std::vector<int>> pushes = {
      {5, 3, 8, 1, 9, 2, 7, 4, 6}, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}, {3, 3, 1, 3, 1, 2, 2}};
  for (const std::vector<int>& values : pushes) {
    for (uint32_t index = 0; index < values.size(); ++index) {
      PQueue<int> queue;
      for (int v : values) queue.Push(v);
      // The index is a storage position, not a push position: index 0 of the first heap holds 1,
      // although 5 was pushed first. The value is copied before the removal rearranges the
      // storage.
      int removed = queue.Get(index);
      ASSERT_TRUE(queue.RemoveFromHeap(index));
      std::vector<int> expected = values;
      // Erases a single occurrence, so equal values such as the other 3s stay expected.
      expected.erase(std::find(expected.begin(), expected.end(), removed));
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(expected, Drain(queue)) << "removing index " << index;
    }
  }
  PQueue<int> queue;
  queue.Push(1);
  // Index 1 equals the size, the first index out of range.
  EXPECT_FALSE(queue.RemoveFromHeap(1));
  EXPECT_EQ(1u, queue.GetSize());
}

TEST(PQueueOfPtrTest, OrdersElementsByTagWhateverThePushOrder) {
  // The group decides before the element: (0008,0016) precedes (0010,0010) although 0x0016 is the
  // larger element.
  VR patientName(0x0010, 0x0010, 0, 0), patientId(0x0010, 0x0020, 0, 0), sopClass(0x0008, 0x0016, 0, 0);
  std::vector<VR*> order = {&patientName, &patientId, &sopClass};
  // Sorts by address, not by tag, just so that next_permutation goes through all six push orders.
  std::sort(order.begin(), order.end());
  do {
    PQueueOfPtr<VR*> queue;
    for (VR* vr : order) queue.Push(vr);
    EXPECT_EQ(&sopClass, queue.Pop());
    EXPECT_EQ(&patientName, queue.Pop());
    EXPECT_EQ(&patientId, queue.Pop());
  } while (std::next_permutation(order.begin(), order.end()));
}

}  // namespace

}  // namespace dimsekit
