// Nothing of its own: the target that compiles this file precompiles the
// headers the other targets reuse (cmake/TavriskHelpers.cmake).
