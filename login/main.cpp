// Vezaravadi: started without arguments when the user logs in.

#include "agent/core/configuration.hpp"
#include "login/starter.hpp"

int main() { return login::runLoginStart(agent::ownExecutable()); }
