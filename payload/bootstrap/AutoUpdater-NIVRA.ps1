# NIVRA Minecraft: iniciador y autoactualizador.
