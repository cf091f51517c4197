// Placeholder compiled while a layer has no sources yet.
