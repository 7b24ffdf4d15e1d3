/* A module with no code of its own: it only carries a type library resource. */
int comtest_embedded_marker = 1;
