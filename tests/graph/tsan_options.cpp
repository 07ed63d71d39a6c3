// The store links the vector indexes, whose HNSW graph (hnswlib) takes its
// per-element locks in either order while it inserts. Inserts run one at a
// time under the index's write lock, so those orders never meet, but
// ThreadSanitizer's lock-order check would report every pair. Races are still
// checked in full.
extern "C" const char* __tsan_default_options() { return "detect_deadlocks=0"; }
