# NIVRA Minecraft: entrada del servidor en la lista multijugador.
