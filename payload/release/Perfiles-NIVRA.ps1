# NIVRA Minecraft: detección de carpetas de juego y perfiles.
