// Lists of data sets that a query or retrieve provider owns while it answers
// one request (results, objects to move).
#pragma once

#include <cstdint>
#include <memory>

#include <dimsekit/model/array.h>
#include <dimsekit/model/dicom_object.h>

namespace dimsekit {

// Deletes the data sets of list from index from to its end; the list keeps
// the (now dangling) pointers, so it must not be used for them again.
inline void DeleteDataSets(Array<DICOMDataObject*>& list, uint32_t from) {
  for (uint32_t i = from; i < list.GetSize(); ++i) delete list.Get(i);
}

// Owns the data sets of a provider's list while it answers: when it goes it
// deletes every one still in the list, so each way out of the answer frees
// what was collected and not yet handed on.
class DataSetListOwner {
 public:
  explicit DataSetListOwner(Array<DICOMDataObject*>& list) : List(list) {}
  DataSetListOwner(const DataSetListOwner&) = delete;
  DataSetListOwner& operator=(const DataSetListOwner&) = delete;
  ~DataSetListOwner() { DeleteDataSets(List, 0); }

  // The data set at index, now the caller's; its slot holds null from now on.
  std::unique_ptr<DICOMDataObject> Take(uint32_t index) {
    std::unique_ptr<DICOMDataObject> taken(List.Get(index));
    List.Get(index) = nullptr;
    return taken;
  }

 private:
  Array<DICOMDataObject*>& List;
};

}  // namespace dimsekit
