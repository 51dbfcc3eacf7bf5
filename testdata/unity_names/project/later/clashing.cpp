// Copied into src/ after the configure: defines first.cpp's file-local name again.
namespace {
int fixture_count() {
    return 2;
}
} // namespace

int fixture_later() {
    return fixture_count();
}
