// The file of the fixture target that is there at the configure.
namespace {
int fixture_count() {
    return 1;
}
} // namespace

int fixture_first() {
    return fixture_count();
}
