// A link probe of the structure check (cmake/vd_structure.cmake): never built.
int main() { return 0; }
