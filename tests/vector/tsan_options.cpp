// hnswlib takes its per-element locks in either order while it inserts (one
// neighbour's list while holding another's). Our inserts run one at a time
// under the index's write lock, so those orders never meet, but
// ThreadSanitizer's lock-order check reports every pair, thousands of them,
// without usable stacks. Races are still checked in full.
extern "C" const char* __tsan_default_options() { return "detect_deadlocks=0"; }
