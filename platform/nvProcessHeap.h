// How the process's heap hands freed memory back to the system.
#pragma once

namespace nv::platform {

// Lets the heap keep a moderate amount of freed memory instead of returning it to the system
// at once. A batch runner (and our document compiler) loads and frees large documents over and
// over; returning the pages after each one costs a page fault for every page on the next. Call
// it first thing in main, before other threads start.
void configure_process_heap();

} // namespace nv::platform
