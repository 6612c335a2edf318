// Placeholder until the first kit class lands.
namespace kit { int placeholder() { return 0; } }
