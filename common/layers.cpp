/*
 * Gives layers 8 to 15 their names in the engine's table, one setName() per constant, so a
 * repeated call writes the same names.
 */
#include "common/layers.h"

#include "platform/scene/scene.h"

void registerGameLayers() {
    using platform::layers::setName;
    setName(gamelayers::Road, "Road");
    setName(gamelayers::Player, "Player");
    setName(gamelayers::AI, "AI");
    setName(gamelayers::Obstacle, "Obstacle");
    setName(gamelayers::Prop, "Prop");
    setName(gamelayers::Trigger, "Trigger");
    setName(gamelayers::Furniture, "Furniture");
    setName(gamelayers::Detail, "Detail");
}
