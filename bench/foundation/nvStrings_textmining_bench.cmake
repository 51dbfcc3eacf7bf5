# The baseline calls the stemmer library directly (the library itself opens it on first use).
target_link_libraries(${NV_BENCH_TARGET} PRIVATE ${STEMMER_LIBRARY})
