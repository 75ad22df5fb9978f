// Ends with an unhandled exception (an access violation): the Windows tree's
// harness must report it as a failure, as the test command trusts it to for
// every program it runs under wine.
int main() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  return 0;
}
