// The toolkit's indexed container: Array<T>, a doubly linked chain with a
// forward cursor, and FixedArrayElement<K,V>, a key/value pair ordered by
// its key. The heaps laid over an Array are in heap.h.
#pragma once

#include <cstdint>
#include <new>

namespace dimsekit {

template <class T>
struct ArrayNode {
  T Data;             // the element, stored by value (a pointer for pointer arrays)
  ArrayNode* Prev;    // previous node, or null at the front
  ArrayNode* Next;    // next node, or null at the end
};

template <class T>
class Array {
 public:
  typedef ArrayNode<T> Node;

  Node* First;            // index 0, or null when empty
  Node* Last;             // index NodeCount-1, or null when empty
  Node* CursorNode;       // node most recently reached by Get, or null
  uint32_t CursorIndex;   // index of CursorNode
  uint32_t NodeCount;     // number of elements
  int OwnsNodes;          // TRUE: nodes are destroyed with the array; FALSE: a view of nodes owned elsewhere

  Array() : First(nullptr), Last(nullptr), CursorNode(nullptr), CursorIndex(0), NodeCount(0), OwnsNodes(1) {}
  explicit Array(int ownsNodes)
      : First(nullptr), Last(nullptr), CursorNode(nullptr), CursorIndex(0), NodeCount(0), OwnsNodes(ownsNodes) {}
  // A copy is a non-owning view of the same nodes: it reads them and destroys none.
  Array(const Array& other)
      : First(other.First), Last(other.Last), CursorNode(other.CursorNode), CursorIndex(other.CursorIndex),
        NodeCount(other.NodeCount), OwnsNodes(0) {
    SharedNodes = 1;
    other.SharedNodes = 1;
  }
  Array& operator=(const Array&) = delete;

  virtual ~Array() {
    if (OwnsNodes)
      while (NodeCount) RemoveAt(0);
    delete[] Slots;
  }

  // Appends a copy of value; the cursor is not moved. Returns the argument.
  const T& Add(const T& value) {
    ++Changes;
    Node* node = new Node{value, Last, nullptr};
    if (Last) Last->Next = node; else First = node;
    Last = node;
    ++NodeCount;
    AppendSlot(node);
    return value;
  }

  // Element at index. Out of range gives a shared default element (the
  // "null reference" of the containers' contract): callers test the index
  // against GetSize first, and the cursor is not touched.
  T& Get(uint32_t index) {
    ++Changes;  // the caller may write through the reference
    if (index >= NodeCount) return Missing();
    if (CursorNode && index == CursorIndex + 1) {
      CursorNode = CursorNode->Next;
      CursorIndex = index;
      return CursorNode->Data;
    }
    CursorNode = NodeAt(index);
    CursorIndex = index;
    return CursorNode->Data;
  }

  // Removes the element at index (its destructor runs; a pointee is left
  // alone). The cursor is cleared first, also when index is out of range.
  int RemoveAt(uint32_t index) {
    ++Changes;
    CursorNode = nullptr;
    CursorIndex = 0;
    if (index >= NodeCount) return 0;
    Node* node = NodeAt(index);
    if (node->Prev) node->Prev->Next = node->Next; else First = node->Next;
    if (node->Next) node->Next->Prev = node->Prev; else Last = node->Prev;
    delete node;
    // The slot table follows removals at either end (queues, heap pops);
    // a removal from the middle makes the next lookup rebuild it.
    if (SlotsValid) {
      if (index == 0) ++SlotBase;
      else if (index != NodeCount - 1) SlotsValid = 0;
    }
    --NodeCount;
    if (NodeCount == 0) SlotBase = 0;
    return 1;
  }

  uint32_t GetSize() const { return NodeCount; }

  static T& Missing() {
    static T missing{};
    return missing;
  }

 protected:
  // Counts the calls that can change what the array holds (Add, RemoveAt
  // and Get, whose reference can be written through), so that what is
  // derived from the contents (a heap's cached keys, heap.h) knows when it
  // is stale. Writes made directly into a node's Data, or through another
  // array viewing the nodes, are not counted: a heap's keys then go stale
  // unnoticed, which is why a heap's elements are written through Get
  // (HeapOver). SharedNodes marks both sides of a copy.
  mutable int SharedNodes = 0;
  uint64_t Changes = 0;

  // The node at index (below NodeCount); the cursor is neither used nor
  // changed. The ends are at hand; other indexes come from the slot table,
  // which is rebuilt from the chain when a removal from the middle (or a
  // copy) left it stale, and the walk from the nearer end remains for an
  // array that could not get a table.
  Node* NodeAt(uint32_t index) {
    if (index == 0) return First;
    if (index == NodeCount - 1) return Last;
    if (SlotsValid || RebuildSlots()) return Slots[SlotBase + index];
    Node* node;
    if (index < NodeCount / 2) {
      node = First;
      for (uint32_t i = 0; i < index; ++i) node = node->Next;
    } else {
      node = Last;
      for (uint32_t i = NodeCount - 1; i > index; --i) node = node->Prev;
    }
    return node;
  }

 private:
  // Index-to-node table: Slots[SlotBase + i] is the node at index i while
  // SlotsValid. It only speeds up lookups; the chain stays the data.
  Node** Slots = nullptr;
  uint32_t SlotCapacity = 0;
  uint32_t SlotBase = 0;
  int SlotsValid = 0;

  // Room for count slots from SlotBase on, keeping the keep slots there:
  // compacts to the front when the table is at most half used, else grows.
  bool ReserveSlots(uint32_t count, uint32_t keep) {
    if (static_cast<uint64_t>(SlotBase) + count <= SlotCapacity) return true;
    if (count <= SlotCapacity / 2) {
      for (uint32_t i = 0; i < keep; ++i) Slots[i] = Slots[SlotBase + i];
      SlotBase = 0;
      return true;
    }
    uint64_t capacity = SlotCapacity ? SlotCapacity : 8;
    while (capacity < 2ull * count) capacity *= 2;
    if (capacity > 0xFFFFFFFFull) capacity = 0xFFFFFFFFull;
    Node** slots = new (std::nothrow) Node*[capacity];
    if (!slots) return false;
    for (uint32_t i = 0; i < keep; ++i) slots[i] = Slots[SlotBase + i];
    delete[] Slots;
    Slots = slots;
    SlotCapacity = static_cast<uint32_t>(capacity);
    SlotBase = 0;
    return true;
  }

  void AppendSlot(Node* node) {
    if (NodeCount == 1) {
      SlotBase = 0;
      SlotsValid = 1;
    }
    if (!SlotsValid) return;
    if (SlotBase + NodeCount > SlotCapacity && !ReserveSlots(NodeCount, NodeCount - 1)) {
      SlotsValid = 0;
      return;
    }
    Slots[SlotBase + NodeCount - 1] = node;
  }

  bool RebuildSlots() {
    SlotBase = 0;
    if (!ReserveSlots(NodeCount, 0)) return false;
    uint32_t i = 0;
    for (Node* node = First; node && i < NodeCount; node = node->Next) Slots[i++] = node;
    SlotsValid = (i == NodeCount);
    return SlotsValid != 0;
  }
};

template <class K, class V>
struct FixedArrayElement {
  K Key;
  V Value;
  bool operator<(const FixedArrayElement& other) const { return Key < other.Key; }
  bool operator>(const FixedArrayElement& other) const { return Key > other.Key; }
};

}  // namespace dimsekit
