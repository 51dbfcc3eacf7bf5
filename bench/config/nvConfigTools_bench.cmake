# The baseline: pugixml loading and saving the same XML text.
find_package(pugixml REQUIRED)
target_link_libraries(${NV_BENCH_TARGET} PRIVATE pugixml::pugixml)
