// A program built outside the areas' list: its writes are looked at all the same.
#include <cstdio>

int main(int argc, char **argv) {
    if (argc > 1)
        std::fclose(std::fopen(argv[1], "w"));
    return 0;
}
