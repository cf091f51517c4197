// The index-to-node table behind Array::Get and the group table behind the
// group search of DICOMObject::Push are only shortcuts: large arrays and
// heaps, and objects with many groups, must give exactly what the walks
// give. Reference results come from plain vectors run through the same
// rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <dimsekit/model/array.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/heap.h>

namespace dimsekit {

namespace {

// The heap rules on a vector: insertion stops below an equal parent; the
// pop moves the last element into the hole with ties to the left child.
struct ReferenceHeap {
  std::vector<int> v;
  void Push(int x) {
    v.push_back(x);
    if (v.size() == 1) return;
    size_t i = v.size() - 1;
    for (;;) {
      size_t p = (i - 1) / 2;
      if (!(v[i] < v[p])) break;
      std::swap(v[i], v[p]);
      if (i == 1 || i == 2) break;
      i = p;
    }
  }
  int Pop() {
    int top = v[0];
    if (v.size() == 1) {
      v.pop_back();
      return top;
    }
    int x = v.back();
    v.pop_back();
    size_t i = 0;
    for (;;) {
      size_t l = 2 * i + 1, r = 2 * i + 2;
      if (r >= v.size()) {
        if (l < v.size() && v[l] < x) {
          v[i] = v[l];
          i = l;
        }
        break;
      }
      size_t k = (v[r] < v[l]) ? r : l;
      if (!(v[k] < x)) break;
      v[i] = v[k];
      i = k;
    }
    v[i] = x;
    return top;
  }
};

TEST(ArrayLookupTest, GetMatchesTheChainAfterRemovalsAnywhere) {
  Array<int> array;
  std::vector<int> reference;
  for (int i = 0; i < 5000; ++i) {
    array.Add(i);
    reference.push_back(i);
  }
  // Removals at the front, the back and the middle, with lookups between.
  const uint32_t removals[] = {0, 4998, 2500, 0, 17, 3000, 0, 0, 1234};
  for (uint32_t index : removals) {
    ASSERT_TRUE(array.RemoveAt(index));
    reference.erase(reference.begin() + index);
    EXPECT_EQ(nullptr, array.CursorNode);
    for (uint32_t probe : {0u, 1u, 100u, 2000u, static_cast<uint32_t>(reference.size() - 1)})
      ASSERT_EQ(reference[probe], array.Get(probe)) << probe;
    array.Add(static_cast<int>(reference.size()) + 100000);
    reference.push_back(static_cast<int>(reference.size()) + 100000);
  }
  ASSERT_EQ(reference.size(), array.GetSize());
  // A random-order read followed by a forward walk: the cursor rule holds.
  EXPECT_EQ(reference[777], array.Get(777));
  EXPECT_EQ(777u, array.CursorIndex);
  EXPECT_EQ(reference[778], array.Get(778));
  EXPECT_EQ(778u, array.CursorIndex);
  // The chain agrees with the lookups.
  uint32_t i = 0;
  for (Array<int>::Node* node = array.First; node; node = node->Next, ++i) ASSERT_EQ(reference[i], node->Data);
  EXPECT_EQ(reference.size(), i);
}

TEST(ArrayLookupTest, QueueUseAtBothEndsKeepsIndexesTrue) {
  Array<int> queue;
  int next = 0, front = 0;
  for (int round = 0; round < 3000; ++round) {
    queue.Add(next++);
    queue.Add(next++);
    ASSERT_EQ(front, queue.Get(0));
    ASSERT_TRUE(queue.RemoveAt(0));
    ++front;
    ASSERT_EQ(front + static_cast<int>(queue.GetSize() / 2), queue.Get(queue.GetSize() / 2));
  }
}

TEST(ArrayLookupTest, LargeHeapKeepsTheStorageOrderOfTheRules) {
  PQueue<int> heap;
  ReferenceHeap reference;
  uint32_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1103515245u + 12345u;
    int value = static_cast<int>((seed >> 8) % 5000);  // many equal values
    heap.Push(value);
    reference.Push(value);
    if (i % 3 == 2) {
      ASSERT_EQ(reference.Pop(), heap.Pop());
    }
  }
  ASSERT_EQ(reference.v.size(), heap.GetSize());
  for (uint32_t i = 0; i < heap.GetSize(); ++i) ASSERT_EQ(reference.v[i], heap.Get(i)) << i;
  while (heap.GetSize()) ASSERT_EQ(reference.Pop(), heap.Pop());
}

VR* Element(uint16_t group, uint16_t element) { return new VR(group, element, 2, static_cast<int>(1)); }

TEST(ArrayLookupTest, ManyGroupsAreFoundAndPoppedInTagOrder) {
  DICOMDataObject object;
  // Groups created out of order, with elements coming back to earlier groups.
  const uint16_t groups = 600;
  for (uint16_t round = 0; round < 3; ++round) {
    for (uint16_t g = 0; g < groups; ++g) {
      ASSERT_TRUE(object.Push(Element(static_cast<uint16_t>(0x1000 + 2 * ((g * 37) % groups)), 0x10 + round)));
    }
  }
  ASSERT_EQ(groups, object.Groups.GetSize());
  for (uint16_t g = 0; g < groups; ++g) {
    VRGroupPQueue* group = object.Groups.Get(g);
    EXPECT_EQ(3u, group->GetSize());
    EXPECT_NE(nullptr, object.GetVR(group->Group, 0x11));
  }
  EXPECT_EQ(nullptr, object.GetVR(0x1001, 0x10));
  // Removing a group's elements removes the group; the search still finds the rest.
  VR tag(0x1000, 0x10, 0, static_cast<int>(0));
  for (uint16_t e = 0x10; e < 0x13; ++e) {
    tag.Element = e;
    ASSERT_TRUE(object.DeleteVR(&tag));
  }
  EXPECT_EQ(groups - 1u, object.Groups.GetSize());
  EXPECT_EQ(nullptr, object.GetVR(0x1000, 0x11));
  EXPECT_NE(nullptr, object.GetVR(0x1002, 0x11));
  ASSERT_TRUE(object.Push(Element(0x1000, 0x20)));
  EXPECT_NE(nullptr, object.GetVR(0x1000, 0x20));
  // Pop: ascending groups, each with its length element first.
  uint32_t last = 0, count = 0;
  while (std::unique_ptr<VR> vr{object.Pop()}) {
    uint32_t tagValue = (static_cast<uint32_t>(vr->Group) << 16) | vr->Element;
    EXPECT_LT(last, tagValue);
    last = tagValue;
    ++count;
  }
  EXPECT_EQ(groups + (groups - 1) * 3u + 1, count);
}

}  // namespace

}  // namespace dimsekit
