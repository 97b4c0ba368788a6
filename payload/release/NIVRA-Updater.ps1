# NIVRA Minecraft: actualizador de mods (script principal del release).
