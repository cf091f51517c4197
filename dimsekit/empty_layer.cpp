
namespace dimsekit {

// Placeholder compiled while a layer has no sources yet.

}  // namespace dimsekit
