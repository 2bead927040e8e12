// The 3D renderer, one include for all of it:
//
//   window.h      the SDL2 window with its GL context
//   assets.h      textures, meshes, materials
//   components.h  MeshRenderer, Camera, Light, RenderSettings
//   effects.h     ParticleSystem, LensFlare, Animator (IK)
//   renderer.h    the Renderer subsystem; quality, anti-aliasing and sky settings
//
// Units: metres, degrees, seconds. Colours are 0..1.
#pragma once

#include "platform/render/assets.h"
#include "platform/render/components.h"
#include "platform/render/effects.h"
#include "platform/render/renderer.h"
#include "platform/render/window.h"

namespace platform {

// Registers MeshRenderer, Camera, Light, RenderSettings, ParticleSystem, LensFlare, Animator.
void registerRenderComponents();

}  // namespace platform
