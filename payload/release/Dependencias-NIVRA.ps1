# NIVRA Minecraft: resolución de dependencias entre mods.
