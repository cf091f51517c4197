// The toolkit's heaps: PQueue<T> and PQueueOfPtr<T>, binary min-heaps laid
// over an Array (children of i at 2i+1 and 2i+2, parent at (i-1)/2). Large
// ones compare keys kept beside the chain where HeapKey gives them, which
// holds only while every write to the array is counted (see HeapOver).
#pragma once

#include <cstdint>
#include <new>

#include <dimsekit/model/array.h>

namespace dimsekit {

// How a heap compares without reaching the elements: a specialisation for
// an element type and its Less gives Cached = true and Of(x), an unsigned
// key with Of(a) < Of(b) exactly when Less()(a, b), so that equal keys are
// ties as well. The specialisation must be seen wherever the heap is used,
// so it belongs next to the element type. Without one the heap compares the
// elements themselves.
template <class T, class Less>
struct HeapKey {
  static const bool Cached = false;
};

// Heap operations shared by PQueue and PQueueOfPtr; Less decides the order.
//
// A large heap with a HeapKey also keeps, for every index i, the key of the
// element there (in an array of keys alone, small enough to stay in cache)
// and an entry with a copy of the element and the node of that index, so
// that Push and Pop decide within the key array instead of reaching the
// array's slot table, node and element at every level, and only write the
// nodes they change; the moves and the storage order are exactly those of
// comparing the elements. Stale entries are not used, and they are made again only after
// a number of heap operations proportional to the size, so that a caller
// interleaving Get and Pop pays the O(n) rebuild once per n/8 operations at
// most.
//
// The rule that keeps the entries true: every write to the array under a
// heap must be counted. The element storage is public (the nodes' Data,
// from First and Last on), but the heap learns of a write only from the
// array's change count, and takes its entries as true while the count is
// the one its own last operation left. Add, RemoveAt and Get count
// themselves, Get whether or not its reference is then written through.
// A write made straight into a node is not counted: Push and Pop go on
// with their copies, order by the key the element had before, and can
// return that element or write it back over the new one. So an element of
// a heap is written through Get (heap.Get(i) = value); a caller that has
// written a node's Data directly calls Get on the heap (any index counts)
// before its next Push or Pop. A copy of a heap shares its
// nodes, and neither side keeps entries from then on.
//
// A key is taken when the element enters the heap or when the entries are
// made. An element whose tag is changed in place while it sits in the heap
// breaks the heap order in any case; while the entries are valid the pops
// then follow the tag it had when its key was taken.
template <class T, class Less>
class HeapOver : public Array<T> {
  typedef HeapKey<T, Less> Key;

 public:
  typedef typename Array<T>::Node Node;
  T Popped;  // the most recently popped value; Pop returns a reference to it

  HeapOver() : Array<T>(1), Popped() {}
  // A view of the same nodes, as Array's copy is. Neither side keeps entries
  // from now on: each could write the nodes without the other counting it.
  HeapOver(const HeapOver& other) : Array<T>(other), Popped(other.Popped) {}
  ~HeapOver() override { delete Table; }

  // Heap insertion. A new element stays below an equal parent.
  const T& Push(const T& value) {
    if constexpr (Key::Cached) {
      if (UseEntries() && RoomForEntry()) return PushKeyed(value);
    }
    this->Add(value);
    if (this->NodeCount == 1) return value;
    uint32_t i = this->NodeCount - 1;
    for (;;) {
      uint32_t p = (i - 1) / 2;
      T& child = this->Get(i);
      T& parent = this->Get(p);
      if (!Less()(child, parent)) break;
      T held = child;
      child = parent;
      parent = held;
      if (i == 1 || i == 2) break;
      i = p;
    }
    return value;
  }

  // Removes the smallest element into Popped and returns Popped. On an empty
  // queue nothing changes and Popped keeps its previous value.
  T& Pop() {
    if (this->NodeCount == 0) return Popped;
    if constexpr (Key::Cached) {
      if (UseEntries()) return PopKeyed();
    }
    Popped = this->Get(0);
    if (this->NodeCount == 1) {
      this->RemoveAt(0);
      return Popped;
    }
    T x = this->Get(this->NodeCount - 1);
    this->RemoveAt(this->NodeCount - 1);
    this->Get(SiftDown(0, x)) = x;
    return Popped;
  }

  // Removes the element at index from anywhere in the heap and restores heap
  // order: the last element takes the freed index and moves up or down from
  // there. FALSE when index is out of range. It compares the elements and
  // leaves the entries stale.
  int RemoveFromHeap(uint32_t index) {
    if constexpr (Key::Cached) {
      if (Table) ++Table->Uncached;
    }
    if (index >= this->NodeCount) return 0;
    if (index == this->NodeCount - 1) return this->RemoveAt(index);
    T x = this->Get(this->NodeCount - 1);
    this->RemoveAt(this->NodeCount - 1);
    uint32_t i = index;
    while (i > 0) {
      uint32_t p = (i - 1) / 2;
      if (!Less()(x, this->Get(p))) break;
      this->Get(i) = this->Get(p);
      i = p;
    }
    if (i == index) i = SiftDown(index, x);
    this->Get(i) = x;
    return 1;
  }

 private:
  // What the heap keeps for one index besides its key.
  struct Entry {
    T Value;   // the element at the index
    Node* At;  // the node of the index
  };

  // The entries and what tells whether they are true. Allocated with the
  // first entries, so that a heap that never grows large (most groups of
  // an object) carries one null pointer and nothing more.
  struct EntryTable {
    uint32_t* Keys = nullptr;  // Keys[i]: HeapKey of the element at index i, while valid
    Entry* Entries = nullptr;  // Entries[i] for index i, while valid
    uint32_t Capacity = 0;     // keys and entries allocated
    uint64_t Changes = 0;      // the array's change count when the entries were last true
    int Valid = 0;             // FALSE: given up, or found stale
    uint32_t Uncached = 0;     // heap operations done without entries since they were last made
    ~EntryTable() {
      delete[] Keys;
      delete[] Entries;
    }
  };

  // Entries are kept from this size on.
  static const uint32_t KeyedSize = 32;

  // Its entries are true only while every write to the array is counted
  // (see the class).
  EntryTable* Table = nullptr;

  // TRUE when this operation can use the entries: they are still true, or
  // the heap is large enough and has done enough operations without them
  // that making them again now is paid for. The first entries are made as
  // soon as the heap is large enough: the operations that filled it pay.
  bool UseEntries() {
    EntryTable* table = Table;
    if (table) {
      if (table->Valid && table->Changes == this->Changes && !this->SharedNodes) return true;
      table->Valid = 0;
      if (++table->Uncached < this->NodeCount / 8) return false;
    }
    if (this->NodeCount < KeyedSize || this->SharedNodes) return false;
    if (!table && !(table = Table = new (std::nothrow) EntryTable())) return false;
    table->Uncached = 0;
    if (!ReserveEntries(this->NodeCount + 1)) return false;
    uint32_t* keys = table->Keys;
    Entry* entries = table->Entries;
    uint32_t i = 0;
    for (Node* node = this->First; node && i < this->NodeCount; node = node->Next, ++i) {
      keys[i] = Key::Of(node->Data);
      entries[i] = Entry{node->Data, node};
    }
    table->Valid = (i == this->NodeCount);
    table->Changes = this->Changes;
    return table->Valid != 0;
  }

  // Room for count entries, keeping the valid ones.
  bool ReserveEntries(uint32_t count) {
    EntryTable* table = Table;
    if (count <= table->Capacity) return true;
    uint64_t capacity = table->Capacity ? table->Capacity : 64;
    while (capacity < count) capacity *= 2;
    if (capacity > 0xFFFFFFFFull) capacity = 0xFFFFFFFFull;
    uint32_t* keys = new (std::nothrow) uint32_t[capacity];
    Entry* entries = keys ? new (std::nothrow) Entry[capacity] : nullptr;
    if (!entries) {
      delete[] keys;
      return false;
    }
    const uint32_t kept = table->Valid ? this->NodeCount : 0;
    for (uint32_t i = 0; i < kept; ++i) {
      keys[i] = table->Keys[i];
      entries[i] = table->Entries[i];
    }
    delete[] table->Keys;
    delete[] table->Entries;
    table->Keys = keys;
    table->Entries = entries;
    table->Capacity = static_cast<uint32_t>(capacity);
    return true;
  }

  // Room for one more entry; without it the entries are given up.
  bool RoomForEntry() {
    if (this->NodeCount < Table->Capacity || ReserveEntries(this->NodeCount + 1)) return true;
    Table->Valid = 0;
    return false;
  }

  // Push with the entries: the moves the element comparisons make, parents
  // shifted down along the path and the value written where it stops. The
  // cursor ends on the last parent compared, as the walk through Get leaves
  // it.
  const T& PushKeyed(const T& value) {
    const uint32_t key = Key::Of(value);
    this->Add(value);
    uint32_t* keys = Table->Keys;
    Entry* entries = Table->Entries;
    uint32_t i = this->NodeCount - 1;
    entries[i].At = this->Last;
    if (i > 0) {
      uint32_t p;
      for (;;) {
        p = (i - 1) / 2;
        if (!(key < keys[p])) break;
        entries[i].At->Data = entries[p].Value;
        keys[i] = keys[p];
        entries[i].Value = entries[p].Value;
        i = p;
        if (i == 0) break;  // at the root
      }
      entries[i].At->Data = value;
      this->CursorNode = entries[p].At;
      this->CursorIndex = p;
    }
    keys[i] = key;
    entries[i].Value = value;
    Table->Changes = this->Changes;
    return value;
  }

  // Pop with the entries (the heap is not empty). The last element moves
  // into the hole at the root and sinks as SiftDown would take it, the
  // nodes written from the entries and never read. The cursor ends where
  // it settled, or cleared when the heap became empty.
  T& PopKeyed() {
    uint32_t* keys = Table->Keys;
    Entry* entries = Table->Entries;
    Popped = entries[0].Value;
    if (this->NodeCount == 1) {
      this->RemoveAt(0);
      Table->Changes = this->Changes;
      return Popped;
    }
    const uint32_t last = this->NodeCount - 1;
    const T x = entries[last].Value;
    const uint32_t key = keys[last];
    this->RemoveAt(last);
    const uint32_t count = last;
    uint32_t i = 0;
    for (;;) {
      uint32_t l = 2 * i + 1, r = 2 * i + 2, c;
      if (r < count) {
        c = l + (keys[r] < keys[l]);  // ties go to the left child; no branch on a coin toss
      } else if (l < count) {
        c = l;
      } else {
        break;
      }
      if (!(keys[c] < key)) break;
      entries[i].At->Data = entries[c].Value;
      keys[i] = keys[c];
      entries[i].Value = entries[c].Value;
      i = c;
    }
    entries[i].At->Data = x;
    keys[i] = key;
    entries[i].Value = x;
    this->CursorNode = entries[i].At;
    this->CursorIndex = i;
    Table->Changes = this->Changes;
    return Popped;
  }

  // Moves the smaller children of the hole at i up while they are smaller
  // than x and returns the index where x belongs. The nodes are reached
  // directly; the caller's Get of the returned index sets the cursor as a
  // walk through Get would have left it.
  uint32_t SiftDown(uint32_t i, const T& x) {
    Node* hole = this->NodeAt(i);
    for (;;) {
      uint32_t l = 2 * i + 1, r = 2 * i + 2;
      if (r >= this->NodeCount) {
        if (l < this->NodeCount) {
          Node* left = this->NodeAt(l);
          if (Less()(left->Data, x)) {
            hole->Data = left->Data;
            i = l;
          }
        }
        return i;
      }
      Node* left = this->NodeAt(l);
      Node* right = this->NodeAt(r);
      bool takeRight = Less()(right->Data, left->Data);  // ties go to the left child
      Node* child = takeRight ? right : left;
      if (!Less()(child->Data, x)) return i;
      hole->Data = child->Data;
      hole = child;
      i = takeRight ? r : l;
    }
  }
};

template <class T>
struct ValueLess {
  bool operator()(const T& a, const T& b) const { return a < b; }
};

template <class T>
struct PointeeLess {
  bool operator()(const T& a, const T& b) const { return *a < *b; }
};

// Min-heap of values compared with T's own less-than.
template <class T>
class PQueue : public HeapOver<T, ValueLess<T>> {};

// Min-heap of pointers compared through the pointed-to objects.
template <class T>
class PQueueOfPtr : public HeapOver<T, PointeeLess<T>> {};

}  // namespace dimsekit
