// DICOMObject: an ordered collection of elements kept per group. Push takes
// an element in (building state); Pop hands elements back in ascending tag
// order, generating each group's (gggg,0000) length element (popping state).
// Lengths are accounted for in the implicit-VR form: 8 header bytes per
// element plus the value padded to even.
#pragma once

#include <cstdint>

#include <dimsekit/model/array.h>
#include <dimsekit/model/heap.h>
#include <dimsekit/model/vr.h>

namespace dimsekit {

// All elements of one group, as a min-heap ordered by tag.
class VRGroupPQueue : public PQueueOfPtr<VR*> {
 public:
  uint16_t Group;   // group number of every element in it
  uint32_t Length;  // accumulated encoded length of its elements: the group-length value

  explicit VRGroupPQueue(uint16_t group);
  ~VRGroupPQueue() override;  // frees the heap's nodes, not the elements

  bool operator<(const VRGroupPQueue& other) const { return Group < other.Group; }
  bool operator>(const VRGroupPQueue& other) const { return Group > other.Group; }
  bool operator==(const VRGroupPQueue& other) const { return Group == other.Group; }
};

// The group heap of an object compares the group numbers (a null group
// gets 0).
template <>
struct HeapKey<VRGroupPQueue*, PointeeLess<VRGroupPQueue*>> {
  static const bool Cached = true;
  static uint32_t Of(VRGroupPQueue* const& group) { return group ? group->Group : 0; }
};

class DICOMObject : public PQueueOfPtr<VRGroupPQueue*> {
 public:
  VRGroupPQueue* CurrentGroup;  // group being drained by Pop, or null
  VRGroupPQueue* LastGroup;     // group of the most recent element Push (cache), or null
  VR* LastElement;              // element of the most recent accepted Push; target of an item Push
  int32_t Length;               // accumulated encoded length of the object
  int InPopCycle;               // TRUE while a Pop cycle runs
  Array<VRGroupPQueue*> Groups; // the groups in order of creation (building state); not owning

  DICOMObject();
  DICOMObject(const DICOMObject&) = delete;
  DICOMObject& operator=(const DICOMObject&) = delete;
  // Deletes every element still held, with its items.
  ~DICOMObject() override;

  // Appends item to the sequence of LastElement; the element owns it then.
  // FALSE while popping or without a preceding element.
  virtual int Push(DICOMObject* item);
  // Takes vr in; the object owns it from now on, also when it is deleted at
  // once (group-length elements). FALSE while popping: the caller keeps it.
  // An undefined length (FFFFFFFFH) becomes 0. An element that already holds
  // items (one popped and pushed back) brings their share of the lengths.
  virtual int Push(VR* vr);
  // Next element in tag order, or null when empty; the caller owns it and
  // deletes it. Returning null ends the cycle and makes the object writable.
  virtual VR* Pop();
  // Deletes every element. TRUE.
  virtual int Reset();

  // The element with this tag (building state only), or null.
  VR* GetVR(uint16_t group, uint16_t element);
  uint8_t GetByte(uint16_t group, uint16_t element);
  uint16_t GetUInt16(uint16_t group, uint16_t element);
  uint32_t GetUInt32(uint16_t group, uint16_t element);
  uint64_t GetUInt64(uint16_t group, uint16_t element);
  int GetInteger(uint16_t group, uint16_t element);
  // A malloc'ed NUL-terminated copy of the first min(Length, max) characters,
  // or null; the caller frees it.
  char* CopyText(uint16_t group, uint16_t element, uint32_t max);

  // 1: existing element changed; 2: new element pushed; 0: allocation failed
  // (or, for the fixed-size setters, an existing element of another size).
  // A changed element keeps its TypeCode, and the lengths follow the change.
  int SetString(uint16_t group, uint16_t element, const char* text, uint16_t typeCode, int padWithSpace);
  int SetByte(uint16_t group, uint16_t element, uint8_t value, uint16_t typeCode);
  int SetUInt16(uint16_t group, uint16_t element, uint16_t value, uint16_t typeCode);
  int SetUInt32(uint16_t group, uint16_t element, uint32_t value, uint16_t typeCode);
  // SetIf over every element (and into items where SetIf refused), keeping
  // the lengths true. FALSE.
  int SetIfAll(VR* directive);
  // Removes and deletes the first element with tag's tag (building state),
  // keeping its group a valid heap; an emptied group goes too. The lengths
  // lose what the removed element counted. TRUE when one was removed; tag
  // may be that element itself.
  int DeleteVR(VR* tag);

  // Keeps the group and object lengths true after a caller changed the value
  // of vr (an element held by this object, building state) in place, for
  // example with ReAlloc: oldLength is vr's Length before the change. The
  // group's length is counted again from its elements, so the result is exact
  // also when the change released sequence items. FALSE when vr is not held
  // here.
  int UpdateLength(VR* vr, uint32_t oldLength);

 private:
  // Moves every group of Groups into the group heap and enters the popping
  // state; FALSE (staying in building state) when there is no group.
  int StartPopCycle();
  VRGroupPQueue* FindGroup(uint16_t group);
  // Lookup table for objects with many groups: open addressing on the group
  // number over the groups of Groups (which stay the order of creation).
  // Built on the first search past GroupTableThreshold groups, extended as
  // groups are created, dropped when a group leaves Groups.
  static const uint32_t GroupTableThreshold = 8;
  VRGroupPQueue** GroupTable = nullptr;
  uint32_t GroupTableSize = 0;   // slots, a power of two; 0 without a table
  uint32_t GroupTableCount = 0;  // groups entered
  void DropGroupTable();
  bool InsertIntoGroupTable(VRGroupPQueue* group);
  // Adds delta (which may be negative) to the group's and the object's lengths.
  void AddLength(VRGroupPQueue* group, int64_t delta);
  int SetFixedSize(uint16_t group, uint16_t element, const uint8_t* value, uint32_t size, uint16_t typeCode);
};

// What one element adds to its group's and its object's lengths: 8 header
// bytes and the value padded to even, and for a sequence 16 more plus every
// item's Length + 16.
uint32_t AccountedLength(const VR* vr);

class DICOMCommandObject : public DICOMObject {
 public:
  ~DICOMCommandObject() override;
};

class DICOMDataObject : public DICOMObject {
 public:
  ~DICOMDataObject() override;
};

// A new element (group, element) listing the tags of source (element number
// not 0) in ascending order, 4 bytes each, little endian. Source keeps its
// elements. A null source gives an empty element.
VR* BuildTagList(uint16_t group, uint16_t element, DICOMObject* source);
// Pushes an empty element into target for every 4-byte tag of list. FALSE
// when list is null or empty.
int ExpandTagList(VR* list, DICOMObject* target);

}  // namespace dimsekit
