# NIVRA Minecraft: búsqueda e inicio del launcher oficial.
