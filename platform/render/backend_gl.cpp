// The GL backend, on the window's context: OpenGL 3.3 core or OpenGL ES 3.0. Entry points
// come through libepoxy, which serves both; only what ES 3.0 offers is called. Shaders are
// written in the common subset of GLSL 3.30 and GLSL ES 3.00; a header line picks the dialect.
//
// Sections: [shaders] [gpu caches] [backend] [overlay]
#include <epoxy/gl.h>

#include "platform/core/log.h"
#include "platform/render/backend.h"
#include "platform/render/gl_context.h"
#include "platform/render/render.h"
#include "platform/render/ui_fonts.h"

#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_map>

namespace platform {

// ---------------------------------------------------------------- [shaders]

namespace {

// The header comes first in the source compileStage puts together, because GLSL wants #version
// ahead of any other statement. The defines follow it and the shader body comes last.
const char* kDesktopHeader = "#version 330 core\n";
// GLSL ES gives fragment shaders no default precision for float, so without these lines they would
// not compile. highp is also the vertex stage's default, and a uniform that both stages declare,
// such as uCamPos or uFog, must have the same precision in both or the program does not link.
const char* kEsHeader = "#version 300 es\nprecision highp float;\nprecision highp int;\n";

// Mesh shaders draw instanced: each instance carries its model matrix (attributes 3..6). With
// SINGLE defined they draw one object whose matrices are uniforms, as a batch of one needs: no
// per-vertex instance fetch and no normal matrix worked out per vertex (software GL shades
// vertices on the CPU). The lit variant (SHADOWS, TONEMAP defined) samples the sun's shadow map
// and runs the filmic curve; without them it is the plain lighting of the low quality, worked out
// per vertex: the city's faces are flat, so the sun and the ambient come out as they would per
// pixel, and a software rasteriser's fragments are left only the texture and the sums.
const char* kMeshVS = R"(
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUV;
layout(location = 7) in vec4 aTint;   // the vertex's tint, alpha its share over glass (white on meshes without one)
#ifdef SINGLE
uniform mat4 uModel;
uniform mat3 uNormalMat;
#else
layout(location = 3) in vec4 aModel0;
layout(location = 4) in vec4 aModel1;
layout(location = 5) in vec4 aModel2;
layout(location = 6) in vec4 aModel3;
#endif
uniform mat4 uViewProj;
#ifdef SHADOWS
uniform mat4 uShadowVP;
uniform float uNormalOffset;
out vec4 vShadow;
#endif
#ifndef TONEMAP
uniform vec3 uLightDir;
uniform vec3 uLightColor;
uniform vec3 uAmbientSky;
uniform vec3 uAmbientGround;
uniform vec3 uCamPos;
uniform float uShininess;
uniform float uFog;
uniform vec2 uFogRange;
out vec3 vLight;      // ambient and sun on the surface
out vec3 vSpecular;
out float vFog;
#endif
out vec3 vWorld;
out vec3 vNormal;
out vec2 vUV;
out vec4 vTint;
void main() {
#ifdef SINGLE
    vec4 w = uModel * vec4(aPos, 1.0);
    vNormal = uNormalMat * aNormal;
#else
    mat4 model = mat4(aModel0, aModel1, aModel2, aModel3);
    vec4 w = model * vec4(aPos, 1.0);
    // Inverse transpose of a rotation-and-scale matrix: the matrix itself over the squared scales.
    mat3 m3 = mat3(model);
    vec3 s2 = vec3(dot(m3[0], m3[0]), dot(m3[1], m3[1]), dot(m3[2], m3[2]));
    vNormal = m3 * (aNormal / max(s2, vec3(1e-8)));
#endif
    vWorld = w.xyz;
    vUV = aUV;
    vTint = aTint;
#ifdef SHADOWS
    vShadow = uShadowVP * vec4(w.xyz + normalize(vNormal) * uNormalOffset, 1.0);
#endif
#ifndef TONEMAP
    vec3 n = normalize(vNormal);
    vec3 L = -normalize(uLightDir);
    float diff = max(dot(n, L), 0.0);
    vLight = mix(uAmbientGround, uAmbientSky, n.y * 0.5 + 0.5) + uLightColor * diff;
    vec3 H = normalize(L + normalize(uCamPos - w.xyz));
    vSpecular = uLightColor * (pow(max(dot(n, H), 0.0), 32.0) * uShininess * diff);
    vFog = uFog * clamp((length(w.xyz - uCamPos) - uFogRange.x) / max(uFogRange.y - uFogRange.x, 0.001), 0.0, 1.0);
#endif
    gl_Position = uViewProj * w;
}
)";

// Without TONEMAP it takes the light, specular and fog the vertices worked out; with it they are
// worked out here, squared into linear light, and brought back by the sqrt after the curve. The
// reflection is written out in both branches, so a change to one belongs in the other. Atlas
// example: 4 slots a side, gutter 0.05, u = 257.5. The slot is 1 and the place in it 0.5; size is
// 0.25 and inner 0.225, so the sample lands at 0.25 + 0.0125 + 0.1125 = 0.375, the middle of the
// second slot.
const char* kMeshFS = R"(
in vec3 vWorld;
in vec3 vNormal;
in vec2 vUV;
in vec4 vTint;
#ifndef TONEMAP
in vec3 vLight;
in vec3 vSpecular;
in float vFog;
#endif
#ifdef SHADOWS
in vec4 vShadow;
uniform highp sampler2DShadow uShadowMap;
uniform float uShadowTexel;
#endif
uniform vec4 uColor;
uniform vec3 uEmission;
uniform sampler2D uTex;
uniform float uUseTex;
// x: atlas slots a side (0: a plain texture), y: gutter (fraction of a slot), zw: uv scroll offset.
uniform vec4 uAtlas;
uniform float uShininess;
uniform float uReflect;
uniform float uNearFade;
uniform vec3 uSkyZenith;
uniform vec3 uSkyHorizon;
uniform vec3 uLightDir;
uniform vec3 uLightColor;
uniform vec3 uAmbientSky;
uniform vec3 uAmbientGround;
uniform vec3 uCamPos;
uniform float uFog;
uniform vec3 uFogColor;
uniform vec2 uFogRange;
out vec4 oColor;
#ifdef SHADOWS
float sunShadow() {
    vec3 p = vShadow.xyz / vShadow.w * 0.5 + 0.5;
    float edge = max(abs(p.x - 0.5), abs(p.y - 0.5));
    if (edge > 0.5 || p.z > 1.0) return 1.0;
    p.z -= 0.0004;
    float t = uShadowTexel;
    // Four bilinear compares a texel apart: a soft 3x3 texel edge.
    float s = texture(uShadowMap, p + vec3(-0.5 * t, -0.5 * t, 0.0))
            + texture(uShadowMap, p + vec3(0.5 * t, -0.5 * t, 0.0))
            + texture(uShadowMap, p + vec3(0.5 * t, 0.5 * t, 0.0))
            + texture(uShadowMap, p + vec3(-0.5 * t, 0.5 * t, 0.0));
    // Fades out toward the edge of the map instead of stopping on a line.
    return mix(s * 0.25, 1.0, smoothstep(0.42, 0.5, edge));
}
#endif
// One sample either way. An atlas tile repeats inside its slot: the slot comes from the uvs' steps
// of 256, the place in it from their fraction; the mip level is taken from the unwrapped uvs so
// the tile's seams draw no line.
vec4 baseTexture() {
    if (uAtlas.x <= 0.0) return texture(uTex, vUV + uAtlas.zw);
    vec2 slot = floor(vUV / 256.0);
    vec2 local = fract(vUV - slot * 256.0 + uAtlas.zw);
    float size = 1.0 / uAtlas.x;
    float inner = size * (1.0 - 2.0 * uAtlas.y);
    vec2 st = slot * size + size * uAtlas.y + local * inner;
    return textureGrad(uTex, st, dFdx(vUV) * inner, dFdy(vUV) * inner);
}
#ifdef TONEMAP
// Lighting adds up in linear light; the filmic curve rolls bright sums off instead of clipping.
vec3 toLinear(vec3 c) { return c * c; }
vec3 filmic(vec3 x) {
    return clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
}
#endif
void main() {
    if (uNearFade > 0.0) {
        // Dithered out close to the camera: kept where a screen-space noise lies under the fade.
        float keep = clamp((length(vWorld - uCamPos) - uNearFade * 0.4) / (uNearFade * 0.6), 0.0, 1.0);
        float noise = fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715))));
        if (keep <= noise) discard;
    }
    vec4 texel = mix(vec4(1.0), baseTexture(), uUseTex);
    vec4 base = uColor * texel;
    // The vertex's tint; where the texture shows glass (blue over red) only as far as its alpha
    // says, so a tinted wall keeps clear windows.
    float glass = smoothstep(0.04, 0.14, texel.b - texel.r) * (1.0 - vTint.a);
    base.rgb *= mix(vTint.rgb, vec3(1.0), glass);
#ifdef TONEMAP
    vec3 n = normalize(vNormal);
    if (!gl_FrontFacing) n = -n;
    vec3 L = -normalize(uLightDir);
    float diff = max(dot(n, L), 0.0);
#ifdef SHADOWS
    diff *= sunShadow();
#endif
    vec3 amb = mix(uAmbientGround, uAmbientSky, n.y * 0.5 + 0.5);
    vec3 V = normalize(uCamPos - vWorld);
    vec3 H = normalize(L + V);
    float specular = pow(max(dot(n, H), 0.0), 32.0) * uShininess * diff;
    vec3 sunLight = toLinear(uLightColor);
    vec3 c = toLinear(base.rgb) * (toLinear(amb) * 1.8 + sunLight * diff) + sunLight * specular + toLinear(uEmission) * 1.6;
    c = sqrt(filmic(c * 1.1));
    // The sky along the reflected ray (below the horizon its dimmed edge), stronger at grazing angles.
    vec3 R = reflect(-V, n);
    vec3 env = mix(uSkyHorizon * 0.45, mix(uSkyHorizon, uSkyZenith, sqrt(max(R.y, 0.0))), smoothstep(-0.04, 0.04, R.y));
    c = mix(c, env, uReflect * (0.2 + 0.8 * pow(1.0 - max(dot(n, V), 0.0), 4.0)));
    float dist = length(vWorld - uCamPos);
    float f = uFog * clamp((dist - uFogRange.x) / max(uFogRange.y - uFogRange.x, 0.001), 0.0, 1.0);
#else
    vec3 c = base.rgb * vLight + vSpecular + uEmission;
    if (uReflect > 0.0) {   // the same sky reflection, from the interpolated normal
        vec3 n = normalize(vNormal);
        if (!gl_FrontFacing) n = -n;
        vec3 V = normalize(uCamPos - vWorld);
        // The sky along the reflected ray (below the horizon its dimmed edge), stronger at grazing angles.
        vec3 R = reflect(-V, n);
        vec3 env = mix(uSkyHorizon * 0.45, mix(uSkyHorizon, uSkyZenith, sqrt(max(R.y, 0.0))), smoothstep(-0.04, 0.04, R.y));
        c = mix(c, env, uReflect * (0.2 + 0.8 * pow(1.0 - max(dot(n, V), 0.0), 4.0)));
    }
    float f = vFog;
#endif
    oColor = vec4(mix(c, uFogColor, f), base.a);
}
)";

// Depth only, from the sun.
const char* kDepthVS = R"(
layout(location = 0) in vec3 aPos;
layout(location = 3) in vec4 aModel0;
layout(location = 4) in vec4 aModel1;
layout(location = 5) in vec4 aModel2;
layout(location = 6) in vec4 aModel3;
uniform mat4 uShadowVP;
void main() {
    gl_Position = uShadowVP * (mat4(aModel0, aModel1, aModel2, aModel3) * vec4(aPos, 1.0));
}
)";

// Depth is written without any output from here. The empty main is still needed, as an ES program
// does not link without a fragment shader.
const char* kDepthFS = R"(
void main() {}
)";

// The sky's view ray: the far plane's point through the inverse view-projection, a homogeneous
// vector that is linear across the screen, so the vertices work it out and each pixel divides.
const char* kSkyVS = R"(
uniform mat4 uInvViewProj;
out vec4 vFar;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
    vFar = uInvViewProj * vec4(p, 1.0, 1.0);
    gl_Position = vec4(p, 1.0, 1.0);   // the far plane: drawn where the depth buffer is still clear
}
)";

// The three noise weights add up to 1, so the cloud density stays between 0 and 1 for the
// smoothstep that turns it into cover. The 0.1 added to t keeps the layer's uvs from running off
// to huge values as the ray nears the horizon. Below the horizon the colour darkens to three
// quarters, reached at t = -0.25.
const char* kSkyFS = R"(
in vec4 vFar;
uniform vec3 uCamPos;
uniform vec3 uSky;
uniform vec3 uHorizon;
uniform vec3 uLightDir;
uniform vec3 uLightColor;
out vec4 oColor;
// Value noise from a cheap hash: the clouds are worked out here, with no texture.
float hash2(vec2 p) {
    p = fract(p * vec2(0.1031, 0.1030));
    p += dot(p, p.yx + 33.33);
    return fract((p.x + p.y) * p.x);
}
float valueNoise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    f = f * f * (3.0 - 2.0 * f);
    return mix(mix(hash2(i), hash2(i + vec2(1.0, 0.0)), f.x), mix(hash2(i + vec2(0.0, 1.0)), hash2(i + vec2(1.0, 1.0)), f.x), f.y);
}
void main() {
    vec3 dir = normalize(vFar.xyz / vFar.w - uCamPos);
    float t = dir.y;
    vec3 c = t > 0.0 ? mix(uHorizon, uSky, pow(t, 0.6)) : mix(uHorizon, uHorizon * 0.75, min(1.0, -t * 4.0));
    vec3 toSun = -normalize(uLightDir);
    float sun = max(dot(dir, toSun), 0.0);
    // Clouds on a flat layer overhead: where the view ray meets it, three octaves of noise give
    // their cover, thinning to nothing toward the horizon; lit on the side toward the sun.
    float cover = 0.0;
    if (t > 0.015) {
        vec2 uv = dir.xz / (t + 0.1) * 1.4 + vec2(17.0, 5.0);
        float d = valueNoise(uv) * 0.55 + valueNoise(uv * 2.3 + 3.1) * 0.3 + valueNoise(uv * 5.7 + 7.7) * 0.15;
        cover = smoothstep(0.52, 0.78, d) * smoothstep(0.015, 0.25, t);
        float lit = 0.55 + 0.45 * pow(sun, 4.0);
        vec3 cloud = mix(uSky * 0.55 + uHorizon * 0.55, uHorizon * 0.5 + uLightColor * 0.9 + vec3(0.25), lit);
        c = mix(c, cloud, cover * 0.85);
    }
    // The sun: a hard disc and a soft glow round it, dimmed behind cloud.
    float disc = smoothstep(0.99955, 0.9998, sun);
    c += uLightColor * ((disc * 2.0 + pow(sun, 600.0) * 0.6) * (1.0 - cover * 0.8) + pow(sun, 12.0) * 0.12);
    oColor = vec4(c, 1.0);
}
)";

// The positions are already in world space, put there by drawBlobShadows, so there is no model
// matrix. aUVStrength holds the corner from -1 to 1 in x and y and the blob's strength in z; the
// two attributes must match the layout init gives m_blobVao.
const char* kBlobVS = R"(
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aUVStrength;
uniform mat4 uViewProj;
out vec3 vUV;
out vec3 vWorld;
void main() {
    vUV = aUVStrength;
    vWorld = aPos;
    gl_Position = uViewProj * vec4(aPos, 1.0);
}
)";

// The blot is at full strength out to r = 0.35 and gone at r = 1. The quad's corners, at r of
// about 1.41, therefore draw nothing and an ellipse is left. Fog takes alpha away instead of
// mixing in a colour, because the output is black and only its alpha darkens the ground.
const char* kBlobFS = R"(
in vec3 vUV;
in vec3 vWorld;
uniform vec3 uCamPos;
uniform float uFog;
uniform vec2 uFogRange;
out vec4 oColor;
void main() {
    float r = length(vUV.xy);
    float a = vUV.z * (1.0 - smoothstep(0.35, 1.0, r));
    float dist = length(vWorld - uCamPos);
    a *= 1.0 - uFog * clamp((dist - uFogRange.x) / max(uFogRange.y - uFogRange.x, 0.001), 0.0, 1.0);
    oColor = vec4(0.0, 0.0, 0.0, a);
}
)";

// The four corners of a quad share one centre and are spread along the camera's axes. Size is the
// full width: size 2 puts a corner at ±1 one unit from the centre along each axis. Kind travels as
// a float, so it is compared with a margin of a half and not for equality. Attribute order and
// sizes must match the 13 floats that drawBillboards writes for each vertex.
const char* kBillboardVS = R"(
layout(location = 0) in vec3 aCenter;
layout(location = 1) in vec2 aCorner;
layout(location = 2) in vec4 aColor;
layout(location = 3) in vec4 aSizeKind;   // size, kind, angle (radians), seed
uniform mat4 uViewProj;
uniform vec3 uCamRight;
uniform vec3 uCamUp;
uniform vec3 uCamPos;
out vec2 vCorner;
out vec4 vColor;
out float vKind;
out float vAngle;
out float vSeed;
void main() {
    vec3 c = aCenter;
    if (abs(aSizeKind.y - 1.0) < 0.5) c += normalize(uCamPos - c) * aSizeKind.x * 0.5;   // flares sit in front of their lamp
    vec3 w = c + (uCamRight * aCorner.x + uCamUp * aCorner.y) * aSizeKind.x * 0.5;
    vCorner = aCorner;
    vColor = aColor;
    vKind = aSizeKind.y;
    vAngle = aSizeKind.z;
    vSeed = aSizeKind.w;
    gl_Position = uViewProj * vec4(w, 1.0);
}
)";

// Only the flame sets cover, so in the additive batch the other kinds give alpha 0 and the
// background stays whole under them. A flame with cover 0.6 and full colour alpha lets 0.4 of the
// background through and adds its own colour on top. The shape's a may pass 1, which keeps a
// bright middle while the particle fades: a flare at 1.5 with colour alpha 0.5 still adds 0.75.
const char* kBillboardFS = R"(
// Kinds: 0 a soft blot, 1 a flare, 2 a puff of smoke, 3 a flame, 4 a chunk of debris.
// The additive batch blends (one, one minus source alpha): its colour adds, and only a
// flame's body also covers what is behind it, so fire reads on a bright sky as on asphalt
// (where adding alone would do) while its core still adds up toward white.
in vec2 vCorner;
in vec4 vColor;
in float vKind;
in float vAngle;
in float vSeed;
uniform float uAdditive;
out vec4 oColor;
void main() {
    float r = length(vCorner);
    float a;
    float cover = 0.0;
    vec3 rgb = vColor.rgb;
    if (vKind < 0.5) {
        a = pow(max(0.0, 1.0 - r), 1.6);
    } else if (vKind < 1.5) {
        float glow = exp(-r * r * 7.0) * 1.2 + exp(-r * r * 40.0);
        float streak = max(0.0, 1.0 - abs(vCorner.y) * 14.0) * max(0.0, 1.0 - abs(vCorner.x))
                     + max(0.0, 1.0 - abs(vCorner.x) * 14.0) * max(0.0, 1.0 - abs(vCorner.y)) * 0.6;
        a = clamp(glow + streak * 0.5, 0.0, 1.5);
    } else if (vKind < 2.5) {
        // A lumpy outline turned with the particle, a dense body, lit from above.
        float ang = atan(vCorner.y, vCorner.x) + vAngle;
        float edge = 0.85 + 0.07 * sin(ang * 3.0 + vSeed * 19.0) + 0.05 * sin(ang * 5.0 + vSeed * 41.0)
                   + 0.03 * sin(ang * 8.0 + vSeed * 7.0);
        float d = r / edge;
        a = 1.0 - smoothstep(0.4, 1.0, d);
        float billow = 0.5 + 0.5 * sin(vCorner.x * 5.0 + vSeed * 13.0 + sin(vCorner.y * 4.0 + vSeed * 5.0) * 1.5);
        a *= 0.82 + 0.18 * billow;
        rgb *= 0.75 + 0.4 * clamp(vCorner.y * 0.6 + 0.5, 0.0, 1.0);
    } else if (vKind < 3.5) {
        // A tongue that narrows upward and sways, with a core near white.
        vec2 q = vCorner;
        q.x += 0.12 * sin(vSeed * 31.0 + q.y * 3.0);
        float w = mix(1.0, 0.4, clamp(q.y * 0.5 + 0.5, 0.0, 1.0));
        float d = length(vec2(q.x / w, q.y * 0.85 + 0.12));
        float body = pow(max(0.0, 1.0 - d), 1.1);
        float core = exp(-d * d * 10.0);
        rgb = mix(rgb, vec3(1.0, 0.93, 0.7), core * 0.85);
        a = clamp(body + core * 0.5, 0.0, 1.3);
        cover = body;
    } else {
        // A hard-edged shard: a turned, cut box, one face lighter than the other.
        float cs = cos(vAngle), sn = sin(vAngle);
        vec2 q = vec2(cs * vCorner.x - sn * vCorner.y, sn * vCorner.x + cs * vCorner.y);
        float d = max(max(abs(q.x) * (1.0 + 0.5 * vSeed), abs(q.y) * (1.7 - 0.6 * vSeed)), (abs(q.x) + abs(q.y)) * 0.85);
        float aa = fwidth(d) + 1e-4;
        a = 1.0 - smoothstep(0.6 - aa, 0.6 + aa, d);
        rgb *= q.y > 0.0 ? 1.25 : 0.8;
    }
    if (uAdditive > 0.5) oColor = vec4(rgb * clamp(vColor.a * a, 0.0, 1.0), clamp(vColor.a * cover, 0.0, 1.0));
    else oColor = vec4(rgb, vColor.a * a);
}
)";

// FXAA over the resolved scene colour, where no multisampled target is to be had: where the
// luma of a pixel's corners differs enough to be an edge, it blends along the edge's direction
// (two taps either side of the pixel, widened to four when they stay within the local range).
const char* kFxaaVS = R"(
out vec2 vUV;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    vUV = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The edge threshold follows the brightness but has a floor: a brightest luma of 0.8 asks for a
// difference of 0.1, while 0.2 would give 0.025 and so gets 0.04. The reduce term is at least
// 1/128, which keeps the division finite when the direction has a zero component, and the blend
// reaches no further than the clamp of 8 texels. The wide result b is dropped for a when its luma
// leaves the local range, a sign that its taps crossed into something else.
const char* kFxaaFS = R"(
in vec2 vUV;
uniform sampler2D uScene;
uniform vec2 uTexel;
out vec4 oColor;
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
void main() {
    vec3 m = texture(uScene, vUV).rgb;
    float lM = luma(m);
    float lNW = luma(texture(uScene, vUV + vec2(-1.0, 1.0) * uTexel).rgb);
    float lNE = luma(texture(uScene, vUV + vec2(1.0, 1.0) * uTexel).rgb);
    float lSW = luma(texture(uScene, vUV + vec2(-1.0, -1.0) * uTexel).rgb);
    float lSE = luma(texture(uScene, vUV + vec2(1.0, -1.0) * uTexel).rgb);
    float lMin = min(lM, min(min(lNW, lNE), min(lSW, lSE)));
    float lMax = max(lM, max(max(lNW, lNE), max(lSW, lSE)));
    // Flat areas and faint steps stay as they are: no blur of textures and distant detail.
    if (lMax - lMin < max(0.04, lMax * 0.125)) {
        oColor = vec4(m, 1.0);
        return;
    }
    vec2 dir = vec2((lSW + lSE) - (lNW + lNE), (lNW + lSW) - (lNE + lSE));
    float reduce = max((lNW + lNE + lSW + lSE) * 0.03125, 1.0 / 128.0);
    dir = clamp(dir / (min(abs(dir.x), abs(dir.y)) + reduce), vec2(-8.0), vec2(8.0)) * uTexel;
    vec3 a = 0.5 * (texture(uScene, vUV - dir / 6.0).rgb + texture(uScene, vUV + dir / 6.0).rgb);
    vec3 b = a * 0.5 + 0.25 * (texture(uScene, vUV - dir * 0.5).rgb + texture(uScene, vUV + dir * 0.5).rgb);
    float lB = luma(b);
    oColor = vec4(lB < lMin || lB > lMax ? a : b, 1.0);
}
)";

// One program's source. Several entries share the same two bodies and differ only in their
// defines, so an edit to kMeshVS or kMeshFS has to compile in all six mesh variants.
struct ShaderSource {
    // Only used to say in an error which program failed.
    const char* name;
    const char* vs;
    const char* fs;
    // Whole #define lines, each ending in a line break, since the body is appended straight after
    // them. Empty gives the plain variant.
    const char* defines = "";
};
// In the order of GLBackend's programs.
const ShaderSource kShaders[] = {
    {"mesh", kMeshVS, kMeshFS},
    {"sky", kSkyVS, kSkyFS},
    {"blob", kBlobVS, kBlobFS},
    {"billboard", kBillboardVS, kBillboardFS},
    {"mesh lit", kMeshVS, kMeshFS, "#define SHADOWS 1\n#define TONEMAP 1\n"},
    {"mesh toned", kMeshVS, kMeshFS, "#define TONEMAP 1\n"},
    {"depth", kDepthVS, kDepthFS},
    {"mesh single", kMeshVS, kMeshFS, "#define SINGLE 1\n"},
    {"mesh lit single", kMeshVS, kMeshFS, "#define SHADOWS 1\n#define TONEMAP 1\n#define SINGLE 1\n"},
    {"mesh toned single", kMeshVS, kMeshFS, "#define TONEMAP 1\n#define SINGLE 1\n"},
    {"fxaa", kFxaaVS, kFxaaFS},
};
// init checks at compile time that its list of programs is this long, 11 now. The check covers the
// length only: the order of both lists has to be kept in step by hand, or a pass would draw with
// another pass's program.
constexpr size_t kProgramCount = sizeof kShaders / sizeof kShaders[0];

// Compiles one stage from header, defines and body, which GL reads as a single text. The caller
// owns the returned shader. On failure it returns 0, the shader is already deleted, and log holds
// the driver's message in place of what was there; on success log is left alone.
GLuint compileStage(GLenum type, const char* header, const char* defines, const char* body, std::string& log) {
    const GLuint s = glCreateShader(type);
    const char* parts[3] = {header, defines, body};
    glShaderSource(s, 3, parts, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buf[2048];
        GLsizei n = 0;
        glGetShaderInfoLog(s, sizeof buf, &n, buf);
        // n is the length without the closing zero, so the string gets just the message. A message
        // longer than the buffer is cut off by GL.
        log.assign(buf, size_t(n));
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// Builds one program from an entry of the table in the given dialect. The result is a program the
// caller must delete, or 0 with log naming the shader and the step that failed. Each early return
// first deletes what has been made so far, so a failure leaves no GL objects behind.
GLuint linkProgram(const ShaderSource& src, const char* header, std::string& log) {
    const GLuint vs = compileStage(GL_VERTEX_SHADER, header, src.defines, src.vs, log);
    if (!vs) {
        log = std::string(src.name) + " vertex: " + log;
        return 0;
    }
    const GLuint fs = compileStage(GL_FRAGMENT_SHADER, header, src.defines, src.fs, log);
    if (!fs) {
        glDeleteShader(vs);
        log = std::string(src.name) + " fragment: " + log;
        return 0;
    }
    const GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    // Deleting an attached shader only marks it; GL frees it together with the program. So both
    // can be let go here, before the link status is even known, and each path below has only the
    // program left to look after.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char buf[2048];
        GLsizei n = 0;
        glGetProgramInfoLog(p, sizeof buf, &n, buf);
        log = std::string(src.name) + " link: " + std::string(buf, size_t(n));
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

}  // namespace

// Links every entry of the table with the ES header and throws the program away, which shows a
// mistake in the common GLSL subset without running on an ES device. It needs a current context
// that accepts that dialect. It stops at the first failure, with the reason in log.
bool detail::compileShadersAsGLES(std::string& log) {
    for (const ShaderSource& s : kShaders) {
        const GLuint p = linkProgram(s, kEsHeader, log);
        if (!p) return false;
        glDeleteProgram(p);
    }
    return true;
}

// ---------------------------------------------------------------- [gpu caches]

namespace {

// A mesh's GL objects, kept in m_meshes under the mesh's serial. The struct has no destructor:
// copies share the same GL names, and freeing is left to prune and the backend's destructor.
struct GpuMesh {
    // Weak, so the cache does not keep a mesh alive. Once the last outside owner is gone this
    // expires, and prune frees the GL objects.
    std::weak_ptr<Mesh> owner;
    GLuint vao = 0, vbo = 0, ebo = 0;
    size_t bytes = 0;
};
// The same arrangement as GpuMesh for a texture: a weak owner tells prune when the GL texture can
// go.
struct GpuTexture {
    std::weak_ptr<Texture> owner;
    GLuint tex = 0;
    size_t bytes = 0;
};

struct Program {
    GLuint id = 0;
    std::unordered_map<std::string, GLint> locs;
    // Looks a uniform up once per program and remembers the answer, including the -1 for a name
    // the linker did not keep. GL ignores a set at location -1 without an error, which is what
    // lets setUpMeshProgram send the same uniforms to variants that lack some of them.
    GLint loc(const char* name) {
        auto it = locs.find(name);
        if (it != locs.end()) return it->second;
        const GLint l = glGetUniformLocation(id, name);
        locs.emplace(name, l);
        return l;
    }
};

// These setters write to the program in use, and p only supplies the location. glUseProgram(p.id)
// must come first, or the value goes to whichever program is current.
void setVec3(Program& p, const char* n, Vec3 v) { glUniform3f(p.loc(n), v.x, v.y, v.z); }
void setColor3(Program& p, const char* n, Color c) { glUniform3f(p.loc(n), c.r, c.g, c.b); }
// GL_FALSE means the 16 floats go over as they lie, column after column. uploadInstances copies
// them in the same way, so both routes give the shaders the same matrix.
void setMat4(Program& p, const char* n, const Mat4& m) { glUniformMatrix4fv(p.loc(n), 1, GL_FALSE, m.m); }

constexpr GLuint kInstanceAttrib = 3;   // attributes 3..6: the instance's model matrix, by column
constexpr GLuint kTintAttrib = 7;       // the vertex's tint, four normalised bytes

// One camera's pass while it draws: its matrices and light, and what is bound now, so a
// material, texture or winding is only set again when it changes.
struct CameraPass {
    CameraPass(const FrameData& frame, const CameraFrame& camera, bool shadowMapReady);
    // The references point into the caller's frame, so a pass must not outlive the drawCamera call
    // that made it.
    const FrameData& fd;
    const CameraFrame& cf;
    const RenderEnvironment& env;
    const Mat4 vp;
    const Vec3 lightDir;
    const Color lightColor;
    const float fogOn;
    const bool toned;      // the filmic curve and hemisphere ambient
    // Its initialiser reads toned, and members are initialised in the order they are declared, so
    // it has to stay below toned.
    const bool shadowed;   // samples the sun's shadow map
    const Material* boundSingle = nullptr;   // per program: the material whose uniforms it holds
    const Material* boundMulti = nullptr;
    // Only means something once anyTex is true. Before that, unit 0 may hold anything from an
    // earlier pass or the overlay, so the first useMaterial of a pass binds its texture without
    // comparing.
    GLuint boundTex = 0;
    bool anyTex = false;
    // Mirrors GL's own front-face state. It starts at the value clearForCamera sets, which must
    // run before the first setWinding or the two would disagree.
    GLenum front = GL_CW;
    void setWinding(bool mirrored);
};

// ---------------------------------------------------------------- [backend]

class GLBackend final : public RenderBackend {
public:
    // Makes no GL calls. Everything on the GPU is made in init, which must return true before the
    // first draw.
    explicit GLBackend(Window& w) : m_window(w) {}
    ~GLBackend() override;
    bool init(std::string& err);

    bool isNull() const override { return false; }
    void drawScene(const FrameData& frame) override;
    void beginOverlay(int width, int height, float dt) override;
    void endOverlay() override;
    Status readPixels(int width, int height, std::vector<uint8_t>& rgba) override;
    void* uiTexture(const std::shared_ptr<Texture>& tex) override;
    void* uiTextureRegion(const std::shared_ptr<Texture>& tex, Vec2& uvMin, Vec2& uvMax) override;
    void* uiFont(float pixelSize, bool bold) override;
    int lastDrawCalls() const override { return m_drawCalls; }
    int lastUiDrawCalls() const override { return m_uiDrawCalls; }
    size_t meshBytes() const override;
    size_t textureBytes() const override;
    int msaaSamples() const override { return m_targetSamples; }
    AntiAliasing antiAliasing() const override { return m_antiAliasing; }
    // Answers from the limits known so far and makes no target. An FXAA-only frame is told that
    // multisampling offers 0 samples. After a refused target m_maxSamples is 0 or m_fxaaFailed is
    // set, so the answer changes accordingly and drawScene does not try the same thing each frame.
    AntiAliasing plannedAntiAliasing(int askedSamples, bool fxaaOnly) const override {
        return chooseAntiAliasing(askedSamples, fxaaOnly ? 0 : m_maxSamples, !m_fxaaFailed);
    }
    int graphicsTier() const override { return m_tier; }
    const std::string& glVersion() const override { return m_glVersion; }
    const std::string& glRenderer() const override { return m_glRenderer; }
    bool glES() const override { return m_es; }

private:
    // GPU storage, counted where it is given and forgotten where it is deleted.
    void fillBuffer(GLenum target, GLuint buffer, size_t bytes, const void* data, GLenum usage);
    void deleteBuffer(GLuint& buffer);
    // Stores the size instead of adding it, so a texture given new storage under the same name, as
    // the shadow map is when its size changes, is counted once.
    void noteTexture(GLuint tex, size_t bytes) { m_textureBytes[tex] = bytes; }
    void deleteTexture(GLuint& tex);
    void noteRenderbuffer(GLuint rb, size_t bytes) { m_renderbufferBytes[rb] = bytes; }
    void deleteRenderbuffer(GLuint& rb);
    // The most samples a multisampled target of the scene's formats takes on this context.
    int offeredSamples() const;
    // True when the multisampled target resolves into the window (ES only resolves between equal formats).
    bool resolvesIntoWindow();
    // Errors the scene's passes raised, logged once per code (the overlay's are ImGui's own).
    void checkSceneErrors();
    // The pointer stays good while other meshes are added, as an unordered_map does not move its
    // elements. It ends when prune erases the entry, which happens only at the start of drawScene.
    GpuMesh* meshFor(const std::shared_ptr<Mesh>& m);
    GLuint textureFor(const std::shared_ptr<Texture>& t);
    void prune();
    bool ensureSceneTarget(int width, int height, int samples);
    // The single-sampled scene target the FXAA pass reads; (0, 0) frees it. False when refused.
    bool ensureFxaaTarget(int width, int height);
    bool ensureShadowMap(int size);
    void shadowPass(const FrameData& fd);
    void drawCamera(const FrameData& fd, const CameraFrame& cf);
    // The parts of drawCamera, in its order.
    void clearForCamera(const CameraFrame& cf);
    void setUpMeshProgram(Program& p, const CameraPass& pass);   // the frame's uniforms
    void useMaterial(CameraPass& pass, Program& p, const Material*& bound, const Material& m);
    void drawOpaque(CameraPass& pass, Program& single, Program& multi);
    void drawSky(const CameraPass& pass);
    void drawBlobShadows(const CameraPass& pass);
    void drawTransparent(CameraPass& pass, Program& single);
    void drawBillboards(const CameraPass& pass);
    // Uploads the model matrices of `items` to the instance buffer (from its start).
    void uploadInstances(const std::vector<DrawItem>& items);
    // Draws `count` instances of one item's sub-mesh from instance `first` of the buffer.
    void drawInstanced(const DrawItem& item, uint32_t first, uint32_t count);
    // Draws one item with a SINGLE program (in use): its matrices as uniforms.
    void drawSingle(Program& p, const DrawItem& item);

    Window& m_window;
    bool m_es = false;                 // an OpenGL ES context (GLSL ES shaders, ES's rules)
    std::string m_glVersion, m_glRenderer;
    Program m_mesh, m_sky, m_blob, m_billboard, m_meshLit, m_meshToned, m_depth, m_meshSingle, m_meshLitSingle, m_meshTonedSingle,
        m_fxaa;
    // A core profile draws nothing without a vertex array bound, even when the vertices come from
    // gl_VertexID alone. The sky and the FXAA pass bind this one.
    GLuint m_emptyVao = 0;
    GLuint m_dynVao = 0, m_dynVbo = 0, m_dynEbo = 0;       // billboards
    GLuint m_blobVao = 0, m_blobVbo = 0, m_blobEbo = 0;
    GLuint m_instVbo = 0;
    // Bound wherever a material has no texture to show, so the shader's sampler has something
    // valid to read. uUseTex at 0 then keeps the sample out of the result.
    GLuint m_white = 0;
    GLuint m_bilinear = 0;   // a sampler: the nearest mip level, bilinear in it
    // Multisampled scene target, resolved into the window at the end of the 3D part.
    GLuint m_sceneFbo = 0, m_sceneColor = 0, m_sceneDepth = 0;
    int m_targetW = 0, m_targetH = 0, m_targetSamples = 0, m_targetAsked = -1;
    // What offeredSamples found in init, and 0 after a target was refused. Below 2 means no
    // multisampling.
    int m_maxSamples = 0;
    GLenum m_sceneColorFormat = GL_RGBA8;   // the multisampled colour: the window's own format
    // Where multisampling is not to be had: the scene in a texture, smoothed into the window.
    GLuint m_fxaaFbo = 0, m_fxaaColor = 0, m_fxaaDepth = 0;
    int m_fxaaW = 0, m_fxaaH = 0;
    bool m_fxaaFailed = false;
    AntiAliasing m_antiAliasing = AntiAliasing::None;
    // The sun's shadow map.
    GLuint m_shadowFbo = 0, m_shadowTex = 0;
    int m_shadowSize = 0;
    bool m_shadowFailed = false;
    std::unordered_map<uint64_t, GpuMesh> m_meshes;
    std::unordered_map<uint64_t, GpuTexture> m_textures;
    std::unordered_map<GLuint, size_t> m_bufferBytes, m_textureBytes, m_renderbufferBytes;
    std::vector<GLenum> m_errorsLogged;
    std::vector<float> m_scratch;
    std::vector<float> m_instances;
    std::vector<uint32_t> m_scratchIdx;
    // A member so its storage is reused from frame to frame. It holds indices into the camera's
    // opaqueBatches, not into its items.
    std::vector<uint32_t> m_order;   // the single draws of a camera, in drawing order
    // Drives two things in drawScene: the sweep for dead meshes and textures every 300 frames, and
    // the error checks in frames 1 to 3.
    int m_frames = 0;
    int m_drawCalls = 0;
    int m_uiDrawCalls = 0;
    int m_tier = -1;
    // Set only at the end of a successful init, so the destructor shuts ImGui down only when it
    // did start.
    bool m_imgui = false;
    UiFontSet m_fonts;
    bool m_fontTexture = false;   // the ImGui backend has made its font texture
};

// Needs the GL context still current. It also runs after an init that stopped half-way: the names
// not yet made are 0, and GL and the delete helpers both pass over a 0.
GLBackend::~GLBackend() {
    if (m_imgui) {
        // ImGui's GL backend keeps its data in the ImGui context, so it has to shut down before
        // that context is destroyed.
        ImGui_ImplOpenGL3_Shutdown();
        ImGui::DestroyContext();
    }
    for (auto& [k, m] : m_meshes) {
        glDeleteVertexArrays(1, &m.vao);
        deleteBuffer(m.vbo);
        deleteBuffer(m.ebo);
    }
    for (auto& [k, t] : m_textures) deleteTexture(t.tex);
    for (Program* p : {&m_mesh, &m_sky, &m_blob, &m_billboard, &m_meshLit, &m_meshToned, &m_depth, &m_meshSingle, &m_meshLitSingle,
                       &m_meshTonedSingle, &m_fxaa})
        if (p->id) glDeleteProgram(p->id);
    GLuint vaos[] = {m_emptyVao, m_dynVao, m_blobVao};
    glDeleteVertexArrays(3, vaos);
    for (GLuint* b : {&m_dynVbo, &m_dynEbo, &m_blobVbo, &m_blobEbo, &m_instVbo}) deleteBuffer(*b);
    deleteTexture(m_white);
    if (m_bilinear) glDeleteSamplers(1, &m_bilinear);
    // A size of zero asks for no target, which makes the call release the one that is there.
    ensureSceneTarget(0, 0, 0);
    ensureFxaaTarget(0, 0);
    if (m_shadowFbo) glDeleteFramebuffers(1, &m_shadowFbo);
    if (m_shadowTex) deleteTexture(m_shadowTex);
}

// Gives the buffer new storage and leaves it bound to target. The index-buffer binding belongs to
// the bound vertex array, so for GL_ELEMENT_ARRAY_BUFFER the right array must be bound before the
// call; with another one bound, that one would take over this index buffer.
void GLBackend::fillBuffer(GLenum target, GLuint buffer, size_t bytes, const void* data, GLenum usage) {
    glBindBuffer(target, buffer);
    glBufferData(target, GLsizeiptr(bytes), data, usage);
    m_bufferBytes[buffer] = bytes;
}

// Takes the name by reference and zeroes it, so a second call does nothing. The size is forgotten
// while the name is still known, since the name is the key, and GL may hand the same number out
// again.
void GLBackend::deleteBuffer(GLuint& buffer) {
    if (!buffer) return;
    glDeleteBuffers(1, &buffer);
    m_bufferBytes.erase(buffer);
    buffer = 0;
}

void GLBackend::deleteTexture(GLuint& tex) {
    if (!tex) return;
    glDeleteTextures(1, &tex);
    m_textureBytes.erase(tex);
    tex = 0;
}

void GLBackend::deleteRenderbuffer(GLuint& rb) {
    if (!rb) return;
    glDeleteRenderbuffers(1, &rb);
    m_renderbufferBytes.erase(rb);
    rb = 0;
}

// Takes the lowest of the context's general limit and what the colour and depth formats allow,
// because both attachments must have the same sample count. With 8 in general, 8 for colour and 4
// for depth, the answer is 4. A format that lists no counts brings it to 0.
int GLBackend::offeredSamples() const {
    GLint most = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &most);
    // ES (and GL 4.2) say per format how many samples it takes; the first of the list is the most.
    if (m_es || gl::contextVersion() >= 42)
        for (GLenum format : {m_sceneColorFormat, GLenum(GL_DEPTH_COMPONENT24)}) {
            GLint count = 0, first = 0;
            glGetInternalformativ(GL_RENDERBUFFER, format, GL_NUM_SAMPLE_COUNTS, 1, &count);
            if (count > 0) glGetInternalformativ(GL_RENDERBUFFER, format, GL_SAMPLES, 1, &first);
            most = std::min(most, count > 0 ? first : 0);
        }
    return most;
}

// GL can hold several error flags at once and returns one per call, so it is asked until it
// answers that none are left. A code seen before is still taken off but not logged again.
void GLBackend::checkSceneErrors() {
    for (GLenum err; (err = glGetError()) != GL_NO_ERROR;) {
        if (std::find(m_errorsLogged.begin(), m_errorsLogged.end(), err) != m_errorsLogged.end()) continue;
        m_errorsLogged.push_back(err);
        char code[16];
        std::snprintf(code, sizeof code, "0x%04x", unsigned(err));
        log::error(std::string("GL error ") + code + " in the scene's passes on " + m_glVersion);
    }
}

// Runs once, with the window's context current. On failure it returns false with the reason in
// err; what was made up to then is left for the destructor. The dialect comes first, as the
// version test and the choice of shader header depend on it.
bool GLBackend::init(std::string& err) {
    Program* progs[] = {&m_mesh, &m_sky, &m_blob, &m_billboard, &m_meshLit, &m_meshToned, &m_depth, &m_meshSingle, &m_meshLitSingle,
                        &m_meshTonedSingle, &m_fxaa};
    static_assert(sizeof progs / sizeof progs[0] == kProgramCount);
    m_es = gl::contextIsES();
    const int version = gl::contextVersion();
    // glGetString can return null, which must not reach std::string's constructor; an empty string
    // stands in for it.
    auto text = [](GLenum name) {
        const GLubyte* t = glGetString(name);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    m_glVersion = text(GL_VERSION);
    m_glRenderer = text(GL_RENDERER);
    // Versions are compared as major times ten plus minor, so 3.3 is 33 and ES 3.0 is 30.
    if (version < (m_es ? 30 : 33)) {
        err = "the context is " + m_glVersion + "; the renderer needs " + (m_es ? "OpenGL ES 3.0" : "OpenGL 3.3");
        return false;
    }
    for (size_t i = 0; i < kProgramCount; ++i) {
        progs[i]->id = linkProgram(kShaders[i], m_es ? kEsHeader : kDesktopHeader, err);
        if (!progs[i]->id) return false;
    }
    m_tier = graphicsTierOfRenderer(m_glRenderer);
    log::info("OpenGL renderer: " + m_glRenderer + " (graphics tier " + std::to_string(m_tier) + "), " + m_glVersion);
    glGenVertexArrays(1, &m_emptyVao);
    glGenBuffers(1, &m_instVbo);
    glGenSamplers(1, &m_bilinear);
    // A sampler bound to a texture unit takes the place of the bound texture's own filters and
    // wrapping. Reading one mip level instead of blending two is the cheaper filter that
    // drawCamera binds when trilinear is off.
    glSamplerParameteri(m_bilinear, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    glSamplerParameteri(m_bilinear, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(m_bilinear, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glSamplerParameteri(m_bilinear, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // The multisampled colour takes the window's format: ES resolves only between equal formats.
    GLint alphaBits = 8;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // ES and desktop GL name the window's colour buffer differently here. alphaBits starts at 8
    // and a refused query writes nothing, so in that case the format stays RGBA8.
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, m_es ? GL_BACK : GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alphaBits);
    m_sceneColorFormat = alphaBits > 0 ? GL_RGBA8 : GL_RGB8;
    // Must follow the choice of m_sceneColorFormat, since that is one of the formats it asks
    // about.
    m_maxSamples = offeredSamples();
    if (m_maxSamples < 2) log::info("no multisampled target on this context; the quality's anti-aliasing is FXAA");

    // Sets up a vertex array with its own vertex and index buffer for geometry that is rewritten
    // while drawing. Each pair is the number of floats and the offset in floats, and its place in
    // the list is the attribute location. The pair {4, 9} with a stride of 13 becomes four floats
    // at byte 36 of every 52.
    auto makeDynamic = [](GLuint& vao, GLuint& vbo, GLuint& ebo, std::initializer_list<std::pair<int, int>> attribs, int stride) {
        glGenVertexArrays(1, &vao);
        glGenBuffers(1, &vbo);
        glGenBuffers(1, &ebo);
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
        GLuint loc = 0;
        for (const auto& [count, offset] : attribs) {
            glEnableVertexAttribArray(loc);
            glVertexAttribPointer(loc, count, GL_FLOAT, GL_FALSE, stride * int(sizeof(float)),
                                  reinterpret_cast<const void*>(size_t(offset) * sizeof(float)));
            ++loc;
        }
        // Unbound so that a later index-buffer binding does not change this array.
        glBindVertexArray(0);
    };
    // Centre 3, corner 2, colour 4, and size, kind, angle and seed 4: 13 floats. kBillboardVS and
    // the vertex list in drawBillboards use the same order, so the three change together.
    makeDynamic(m_dynVao, m_dynVbo, m_dynEbo, {{3, 0}, {2, 3}, {4, 5}, {4, 9}}, 13);
    makeDynamic(m_blobVao, m_blobVbo, m_blobEbo, {{3, 0}, {3, 3}}, 6);

    const uint8_t white[4] = {255, 255, 255, 255};
    glGenTextures(1, &m_white);
    glBindTexture(GL_TEXTURE_2D, m_white);
    // A single texel is already a whole mip chain, so the texture stays complete even under
    // m_bilinear, whose filter reads mip levels.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    noteTexture(m_white, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // With no file names ImGui neither reads or writes its settings file nor writes a log.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    m_fonts.rebuild(*io.Fonts);
    // ImGui's shaders in the context's dialect (its desktop build still calls a few desktop-only
    // functions, which an ES context answers with a GL error and otherwise ignores).
    if (!ImGui_ImplOpenGL3_Init(m_es ? "#version 300 es" : "#version 330 core")) {
        err = "ImGui OpenGL backend did not start";
        // m_imgui is still false here, so the destructor would not destroy this context.
        ImGui::DestroyContext();
        return false;
    }
    m_imgui = true;
    return true;
}

// Returns the mesh's GL copy, building it on first use. A cached entry is returned without a look
// at the vertices, so data changed under the same serial would not be uploaded again. Building
// binds other objects and leaves no vertex array bound, which is why the draw methods call this
// before they bind their own.
GpuMesh* GLBackend::meshFor(const std::shared_ptr<Mesh>& m) {
    auto it = m_meshes.find(m->serial());
    if (it != m_meshes.end()) return &it->second;
    GpuMesh g;
    g.owner = m;
    const size_t n = m->positions().size();
    // Per vertex: position, normal, uv (8 floats) and the tint as four bytes (white when the mesh has none).
    constexpr size_t kFloats = 9;
    std::vector<float> data;
    data.reserve(n * kFloats);
    // Clamps first, so a tint outside 0 to 1 cannot spill into the neighbouring byte, then rounds:
    // 0.5 becomes 127.5 and so 128.
    const auto byte = [](float c) { return uint32_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)); };
    for (size_t i = 0; i < n; ++i) {
        // A mesh may have fewer normals, uvs or colours than positions. What is lacking is filled
        // with an upward normal, uv zero and white.
        const Vec3 p = m->positions()[i], nn = i < m->normals().size() ? m->normals()[i] : Vec3::up();
        const Vec2 uv = i < m->uvs().size() ? m->uvs()[i] : Vec2{};
        const Color c = i < m->colors().size() ? m->colors()[i] : Color::white();
        const uint32_t rgba = byte(c.r) | byte(c.g) << 8 | byte(c.b) << 16 | byte(c.a) << 24;   // bytes r, g, b, a in memory
        float packed;
        // The four tint bytes ride in the slot of a float so that the vertices stay one float
        // array; the value is not used as a number. Red 1, green 0.5, blue 0 and alpha 1 pack to
        // 0xff0080ff.
        std::memcpy(&packed, &rgba, sizeof packed);
        data.insert(data.end(), {p.x, p.y, p.z, nn.x, nn.y, nn.z, uv.x, uv.y, packed});
    }
    glGenVertexArrays(1, &g.vao);
    glGenBuffers(1, &g.vbo);
    glGenBuffers(1, &g.ebo);
    glBindVertexArray(g.vao);
    fillBuffer(GL_ARRAY_BUFFER, g.vbo, data.size() * sizeof(float), data.data(), GL_STATIC_DRAW);
    // Done with g.vao bound, so the vertex array remembers this index buffer and the draws need
    // not bind it.
    fillBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ebo, m->indices().size() * sizeof(uint32_t), m->indices().data(), GL_STATIC_DRAW);
    g.bytes = data.size() * sizeof(float) + m->indices().size() * sizeof(uint32_t);
    for (GLuint a : {0u, 1u, 2u, kTintAttrib}) glEnableVertexAttribArray(a);
    constexpr GLsizei kStride = GLsizei(kFloats * sizeof(float));
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kStride, reinterpret_cast<const void*>(0));
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, kStride, reinterpret_cast<const void*>(12));
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, kStride, reinterpret_cast<const void*>(24));
    // Starts at byte 32, after eight floats. GL_TRUE scales each byte from 0..255 to 0..1, undoing
    // the packing above.
    glVertexAttribPointer(kTintAttrib, 4, GL_UNSIGNED_BYTE, GL_TRUE, kStride, reinterpret_cast<const void*>(32));
    // The instance matrix: pointed at its place in the instance buffer before each instanced
    // draw (and at the buffer from the start, so an enabled array never lacks one).
    glBindBuffer(GL_ARRAY_BUFFER, m_instVbo);
    for (GLuint c = 0; c < 4; ++c) {
        glEnableVertexAttribArray(kInstanceAttrib + c);
        glVertexAttribPointer(kInstanceAttrib + c, 4, GL_FLOAT, GL_FALSE, 64, reinterpret_cast<const void*>(size_t(c) * 16));
        // A divisor of 1 moves the attribute on once per instance instead of once per vertex, so
        // all vertices of an instance see the same matrix.
        glVertexAttribDivisor(kInstanceAttrib + c, 1);
    }
    glBindVertexArray(0);
    return &m_meshes.emplace(m->serial(), g).first->second;
}

// Returns the GL texture, uploading it with a full mip chain on first use, or the white texel for
// null. An upload leaves the new texture bound to the active unit, so a caller that tracks
// bindings has to bind afterwards, as useMaterial does.
GLuint GLBackend::textureFor(const std::shared_ptr<Texture>& t) {
    if (!t) return m_white;
    auto it = m_textures.find(t->serial());
    if (it != m_textures.end()) return it->second.tex;
    GpuTexture g;
    g.owner = t;
    glGenTextures(1, &g.tex);
    glBindTexture(GL_TEXTURE_2D, g.tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t->width(), t->height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, t->pixels().data());
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // A full mip chain adds about a third: 256 by 256 texels take 262144 bytes, and with the chain
    // 349525.
    g.bytes = size_t(t->width()) * size_t(t->height()) * 4 * 4 / 3;   // with its mip chain
    noteTexture(g.tex, g.bytes);
    m_textures.emplace(t->serial(), g);
    return g.tex;
}

// Adds up every buffer noted by fillBuffer, so the instance, billboard and blob buffers count here
// beside the meshes.
size_t GLBackend::meshBytes() const {
    size_t b = 0;
    for (const auto& [k, n] : m_bufferBytes) b += n;
    return b;
}

// Includes the shadow map, the scene targets and the multisampled renderbuffers, not only textures
// loaded for materials. Renderbuffer and depth sizes are reckoned at four bytes a sample.
size_t GLBackend::textureBytes() const {
    size_t b = 0;
    for (const auto& [k, n] : m_textureBytes) b += n;
    for (const auto& [k, n] : m_renderbufferBytes) b += n;
    // The UI's font texture (with the icons packed into it), made by ImGui's backend as RGBA.
    if (m_fontTexture) b += size_t(ImGui::GetIO().Fonts->TexWidth) * size_t(ImGui::GetIO().Fonts->TexHeight) * 4;
    return b;
}

// Frees the GL objects of meshes and textures whose owner is gone. It is called at the start of
// drawScene, when no pass holds a GpuMesh pointer or remembers a bound texture. erase hands back
// the next entry, so the loop steps on only when nothing was removed.
void GLBackend::prune() {
    for (auto it = m_meshes.begin(); it != m_meshes.end();) {
        if (it->second.owner.expired()) {
            glDeleteVertexArrays(1, &it->second.vao);
            deleteBuffer(it->second.vbo);
            deleteBuffer(it->second.ebo);
            it = m_meshes.erase(it);
        } else ++it;
    }
    for (auto it = m_textures.begin(); it != m_textures.end();) {
        if (it->second.owner.expired()) {
            deleteTexture(it->second.tex);
            it = m_textures.erase(it);
        } else ++it;
    }
}

// Makes the multisampled target fit the size and sample count, and returns true only if there is
// one to draw into. False is also the normal answer when fewer than 2 samples are asked for or
// allowed; the call then just frees the old target. drawScene relies on that when another kind of
// anti-aliasing is in use.
bool GLBackend::ensureSceneTarget(int width, int height, int samples) {
    samples = std::min(samples, int(m_maxSamples));
    if (samples < 2 || width <= 0 || height <= 0) samples = 0;
    if (m_sceneFbo && samples == m_targetSamples && width == m_targetW && height == m_targetH) return true;
    if (m_sceneFbo) {
        glDeleteFramebuffers(1, &m_sceneFbo);
        deleteRenderbuffer(m_sceneColor);
        deleteRenderbuffer(m_sceneDepth);
        m_sceneFbo = 0;
    }
    m_targetW = width;
    m_targetH = height;
    // Zero until a new target stands, so msaaSamples does not report samples that are not there.
    m_targetSamples = 0;
    if (samples == 0) return false;
    glGenFramebuffers(1, &m_sceneFbo);
    glGenRenderbuffers(1, &m_sceneColor);
    glGenRenderbuffers(1, &m_sceneDepth);
    const size_t texels = size_t(width) * size_t(height) * size_t(samples);
    glBindRenderbuffer(GL_RENDERBUFFER, m_sceneColor);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, m_sceneColorFormat, width, height);
    // Four bytes for each sample: 1280 by 720 with 4 samples comes to 14745600 bytes, and the
    // depth buffer is reckoned the same.
    noteRenderbuffer(m_sceneColor, texels * 4);
    glBindRenderbuffer(GL_RENDERBUFFER, m_sceneDepth);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, width, height);
    noteRenderbuffer(m_sceneDepth, texels * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, m_sceneFbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_sceneColor);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_sceneDepth);
    const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Must be set before the target is judged. The release below asks for 0 samples at this same
    // size; were this still 0, that call would match the early return at the top and keep the
    // refused target.
    m_targetSamples = samples;
    const char* why = !ok ? "refused" : !resolvesIntoWindow() ? "cannot be resolved into the window" : nullptr;
    if (why) {
        log::error("multisampled scene target of " + std::to_string(samples) + " samples " + why + "; smoothing edges with FXAA instead");
        ensureSceneTarget(width, height, 0);
        m_maxSamples = 0;   // not asked again
        return false;
    }
    return true;
}

// Expects a complete m_sceneFbo of the current target size. It finishes with the window's
// framebuffer bound for both reading and drawing.
bool GLBackend::resolvesIntoWindow() {
    // One resolve into the back buffer, which the frame then draws over: an error here (ES
    // refuses formats that differ) means every frame's resolve would fail.
    while (glGetError() != GL_NO_ERROR) {}
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_sceneFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, m_targetW, m_targetH, 0, 0, m_targetW, m_targetH, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return glGetError() == GL_NO_ERROR;
}

// Keeps the target while the size is unchanged, otherwise frees it and builds a new one. drawScene
// calls it every frame and passes width 0 when FXAA is not in use, so the memory goes as soon as
// the mode changes. Colour is a texture because the FXAA shader samples it; depth is never read
// back and can be a renderbuffer.
bool GLBackend::ensureFxaaTarget(int width, int height) {
    if (m_fxaaFbo && width == m_fxaaW && height == m_fxaaH) return true;
    if (m_fxaaFbo) {
        glDeleteFramebuffers(1, &m_fxaaFbo);
        deleteTexture(m_fxaaColor);
        deleteRenderbuffer(m_fxaaDepth);
        m_fxaaFbo = 0;
    }
    m_fxaaW = m_fxaaH = 0;
    if (width <= 0 || height <= 0 || m_fxaaFailed) return false;
    glGenFramebuffers(1, &m_fxaaFbo);
    glGenTextures(1, &m_fxaaColor);
    glGenRenderbuffers(1, &m_fxaaDepth);
    glBindTexture(GL_TEXTURE_2D, m_fxaaColor);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    noteTexture(m_fxaaColor, size_t(width) * size_t(height) * 4);
    // Linear: the pass samples between texels along an edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Clamped so that taps beyond the screen's edge repeat the edge pixel instead of bringing in
    // the opposite side.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindRenderbuffer(GL_RENDERBUFFER, m_fxaaDepth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    noteRenderbuffer(m_fxaaDepth, size_t(width) * size_t(height) * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, m_fxaaFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_fxaaColor, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_fxaaDepth);
    const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
        log::error("scene target for FXAA refused; drawing without anti-aliasing");
        ensureFxaaTarget(0, 0);
        m_fxaaFailed = true;   // not asked again
        return false;
    }
    m_fxaaW = width;
    m_fxaaH = height;
    return true;
}

// Makes a square depth texture of the given size and attaches it to its own framebuffer. A new
// size gives the same texture new storage, so the names stay and nothing has to be freed first.
// After one refusal it answers false from then on, without asking the driver again.
bool GLBackend::ensureShadowMap(int size) {
    if (m_shadowFailed) return false;
    if (m_shadowTex && m_shadowSize == size) return true;
    if (!m_shadowTex) {
        glGenTextures(1, &m_shadowTex);
        glGenFramebuffers(1, &m_shadowFbo);
    }
    glBindTexture(GL_TEXTURE_2D, m_shadowTex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size, size, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
    noteTexture(m_shadowTex, size_t(size) * size_t(size) * 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // With this mode a lookup returns the result of comparing depths, not the depth itself, as
    // sampler2DShadow requires. Together with the linear filter, one lookup blends four
    // comparisons, which sunShadow builds its soft edge from.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glBindFramebuffer(GL_FRAMEBUFFER, m_shadowFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, m_shadowTex, 0);
    // There is no colour attachment, so drawing and reading are set to none; desktop GL 3.3 calls
    // a framebuffer incomplete when its draw buffer has nothing attached.
    const GLenum none = GL_NONE;
    glDrawBuffers(1, &none);
    glReadBuffer(GL_NONE);
    const bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
        log::error("shadow map of " + std::to_string(size) + " texels refused; drawing blob shadows");
        m_shadowFailed = true;
        return false;
    }
    m_shadowSize = size;
    return true;
}

// Writes one 64-byte matrix per item in list order, so an index into items is also an index into
// the buffer, and a batch's first serves for both. Each call replaces the whole buffer: the draws
// of one list have to be issued before the next list is uploaded.
void GLBackend::uploadInstances(const std::vector<DrawItem>& items) {
    m_instances.resize(items.size() * 16);
    float* out = m_instances.data();
    for (const DrawItem& it : items) {
        std::copy_n(it.model.m, 16, out);
        out += 16;
    }
    fillBuffer(GL_ARRAY_BUFFER, m_instVbo, m_instances.size() * sizeof(float), m_instances.data(), GL_STREAM_DRAW);
}

// The program must be in use and its material set. The index offset is in bytes, four to each
// index.
void GLBackend::drawSingle(Program& p, const DrawItem& item) {
    const Mesh::SubMesh& sm = item.mesh->subMeshes()[item.subMesh];
    // Comes before meshFor, so an empty sub-mesh does not cause an upload.
    if (sm.indexCount == 0) return;
    GpuMesh* g = meshFor(item.mesh);
    glBindVertexArray(g->vao);
    setMat4(p, "uModel", item.model);
    // Normals need the inverse transpose to stay at right angles to a surface stretched unevenly.
    // A scale of 2 along x turns the normal (1, 1, 0) into (0.5, 1, 0), tilted away from the
    // stretched axis. The shader normalises it afterwards.
    const Mat4 inv = item.model.inverse();
    float nm[9];
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) nm[c * 3 + r] = inv.at(c, r);   // the transpose of the inverse
    glUniformMatrix3fv(p.loc("uNormalMat"), 1, GL_FALSE, nm);
    glDrawElements(GL_TRIANGLES, GLsizei(sm.indexCount), GL_UNSIGNED_INT,
                   reinterpret_cast<const void*>(size_t(sm.firstIndex) * sizeof(uint32_t)));
    ++m_drawCalls;
}

// Neither ES 3.0 nor GL 3.3 has a draw call that starts at a given instance. So the matrix
// attributes are pointed at the batch's first matrix before each draw: with first = 10, column 2
// begins at byte 10 * 64 + 2 * 16 = 672.
void GLBackend::drawInstanced(const DrawItem& item, uint32_t first, uint32_t count) {
    const Mesh::SubMesh& sm = item.mesh->subMeshes()[item.subMesh];
    if (sm.indexCount == 0 || count == 0) return;
    GpuMesh* g = meshFor(item.mesh);
    glBindVertexArray(g->vao);
    // glVertexAttribPointer records the buffer bound at that moment, so this has to come before
    // the loop.
    glBindBuffer(GL_ARRAY_BUFFER, m_instVbo);
    for (GLuint c = 0; c < 4; ++c)
        glVertexAttribPointer(kInstanceAttrib + c, 4, GL_FLOAT, GL_FALSE, 64,
                              reinterpret_cast<const void*>(size_t(first) * 64 + c * 16));
    glDrawElementsInstanced(GL_TRIANGLES, GLsizei(sm.indexCount), GL_UNSIGNED_INT,
                            reinterpret_cast<const void*>(size_t(sm.firstIndex) * sizeof(uint32_t)), GLsizei(count));
    ++m_drawCalls;
}

// Fills the sun's depth map with the shadow casters, before any camera draws. It needs
// ensureShadowMap to have succeeded for this frame. It leaves its own framebuffer bound and
// culling off; drawScene binds the next target and clearForCamera turns culling on again.
void GLBackend::shadowPass(const FrameData& fd) {
    glBindFramebuffer(GL_FRAMEBUFFER, m_shadowFbo);
    glViewport(0, 0, m_shadowSize, m_shadowSize);
    // glClear obeys the depth mask, so with writes off the old map would stay.
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);   // thin and open meshes cast from both sides
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Pushes the stored depth a little away from the sun, more on slopes, so that a lit surface
    // does not shadow itself in stripes. sunShadow's small bias and uNormalOffset work to the same
    // end, so the three are tuned together.
    glPolygonOffset(1.5f, 4.0f);
    glUseProgram(m_depth.id);
    setMat4(m_depth, "uShadowVP", fd.shadowViewProj);
    uploadInstances(fd.shadowCasters);
    for (const Batch& b : fd.shadowBatches) drawInstanced(fd.shadowCasters[b.first], b.first, b.count);
    glDisable(GL_POLYGON_OFFSET_FILL);
}

// Draws one frame: the shadow map, then every camera into one target, then the resolve or FXAA
// into the window. It ends with the window's framebuffer bound, which beginOverlay, endOverlay and
// readPixels count on since they bind none themselves.
void GLBackend::drawScene(const FrameData& fd) {
    if (++m_frames % 300 == 0) prune();
    m_drawCalls = 0;
    // The scene's passes are checked for GL errors in their first frames (asking stalls a
    // GPU's queue, so not every frame); what the overlay left behind is not theirs.
    const bool check = m_frames <= 3;
    if (check) while (glGetError() != GL_NO_ERROR) {}
    // The tests run from left to right, so a map is only made when the frame has shadows and the
    // quality gives it a size.
    const bool shadows = fd.shadows && fd.quality.shadowMapSize > 0 && ensureShadowMap(fd.quality.shadowMapSize);
    if (shadows) shadowPass(fd);
    const int asked = fd.quality.msaaSamples;
    AntiAliasing aa = plannedAntiAliasing(asked, fd.fxaaOnly);
    // A refused multisampled target leaves m_maxSamples at 0, so the same frame falls back to FXAA.
    if (!ensureSceneTarget(fd.width, fd.height, aa == AntiAliasing::Msaa ? asked : 0) && aa == AntiAliasing::Msaa)
        aa = chooseAntiAliasing(asked, 0, !m_fxaaFailed);
    // The call comes first in the condition because it must run in every mode: with width 0 it
    // frees a target no longer wanted. Its false answer matters only when FXAA was chosen.
    if (!ensureFxaaTarget(aa == AntiAliasing::Fxaa ? fd.width : 0, fd.height) && aa == AntiAliasing::Fxaa) aa = AntiAliasing::None;
    m_antiAliasing = aa;
    const bool msaa = aa == AntiAliasing::Msaa, fxaa = aa == AntiAliasing::Fxaa;
    glBindFramebuffer(GL_FRAMEBUFFER, msaa ? m_sceneFbo : fxaa ? m_fxaaFbo : 0);
    glViewport(0, 0, fd.width, fd.height);
    glDisable(GL_SCISSOR_TEST);
    // Clearing obeys both the depth mask and the scissor, so both are reset before it.
    glDepthMask(GL_TRUE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // All cameras share one target and are drawn in list order, so a later one draws over an
    // earlier one.
    for (const CameraFrame& cf : fd.cameras) drawCamera(fd, cf);
    glBindVertexArray(0);
    if (msaa) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_sceneFbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // Resolving a multisampled framebuffer needs source and destination rectangles of equal
        // size, which is why the target is always made as large as the frame.
        glBlitFramebuffer(0, 0, fd.width, fd.height, 0, 0, fd.width, fd.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    if (fxaa) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glUseProgram(m_fxaa.id);
        glUniform2f(m_fxaa.loc("uTexel"), 1.0f / float(fd.width), 1.0f / float(fd.height));
        glUniform1i(m_fxaa.loc("uScene"), 0);
        glActiveTexture(GL_TEXTURE0);
        // drawCamera has taken the bilinear sampler off unit 0 again, so the texture's own
        // clamping and linear filter apply here.
        glBindTexture(GL_TEXTURE_2D, m_fxaaColor);
        glBindVertexArray(m_emptyVao);
        // Three vertices worked out from gl_VertexID: (-1, -1), (3, -1) and (-1, 3). This one
        // triangle covers the screen, so there is no diagonal seam as with two.
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        ++m_drawCalls;
    }
    if (check) checkSceneErrors();
}

// A frame without a light still gets a dim grey one from above at a slant, so surfaces keep some
// shape. Shadows depend on tone mapping as well, because the only programs with SHADOWS defined
// also define TONEMAP.
CameraPass::CameraPass(const FrameData& frame, const CameraFrame& camera, bool shadowMapReady)
    : fd(frame), cf(camera), env(frame.environment), vp(camera.projection * camera.view),
      lightDir(frame.hasLight ? frame.lightDirection : Vec3{0.3f, -1, 0.4f}.normalised()),
      lightColor(frame.hasLight ? frame.lightColor : Color{0.35f, 0.35f, 0.35f, 1}), fogOn(frame.environment.fog ? 1.0f : 0.0f),
      toned(frame.quality.toneMapping), shadowed(toned && frame.shadows && shadowMapReady) {}

// A camera's pass, in drawing order: clear, opaque surfaces, the sky where they left the
// screen uncovered, blob shadows over the ground, transparent surfaces, then billboards.
void GLBackend::drawCamera(const FrameData& fd, const CameraFrame& cf) {
    CameraPass pass(fd, cf, m_shadowSize > 0 && !m_shadowFailed);
    clearForCamera(cf);
    // Batches of one draw with the single-object program (matrices as uniforms), the others
    // instanced; each program gets the frame's uniforms once.
    Program& multi = pass.shadowed ? m_meshLit : pass.toned ? m_meshToned : m_mesh;
    // Picked by the same tests as multi. The two must be the same variant, or objects would change
    // their look whenever a batch shrinks to one.
    Program& single = pass.shadowed ? m_meshLitSingle : pass.toned ? m_meshTonedSingle : m_meshSingle;
    if (pass.shadowed) {
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, m_shadowTex);
    }
    // useMaterial binds textures without choosing a unit, so unit 0 has to be active again after
    // the shadow map went to unit 1.
    glActiveTexture(GL_TEXTURE0);
    if (!fd.quality.trilinear) glBindSampler(0, m_bilinear);   // over each texture's own filter
    drawOpaque(pass, single, multi);
    // The sky after the opaque surfaces, on the far plane: only the pixels they left uncovered
    // run its shader (a software rasteriser shades the whole screen otherwise).
    if (cf.clearFlags == CameraClear::Sky) drawSky(pass);
    if (!cf.shadows.empty()) drawBlobShadows(pass);
    // Uses the same program as drawOpaque and relies on the uniforms set there, so it cannot be
    // moved ahead of it.
    if (!cf.transparent.empty()) drawTransparent(pass, single);
    if (!cf.billboards.empty()) drawBillboards(pass);
    glDisable(GL_BLEND);
    glBindSampler(0, 0);   // the overlay's textures keep their own filters
}

// A camera with a sky clears depth only, since the sky later fills each pixel that no opaque
// surface took. Any other clears colour too, over the whole target.
void GLBackend::clearForCamera(const CameraFrame& cf) {
    glDepthMask(GL_TRUE);
    if (cf.clearFlags != CameraClear::Sky) {
        glClearColor(cf.background.r, cf.background.g, cf.background.b, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else {
        glClear(GL_DEPTH_BUFFER_BIT);
    }
    glEnable(GL_DEPTH_TEST);
    // LEQUAL and not LESS: the sky is drawn at exactly the far plane's depth of 1, the value the
    // buffer is cleared to, and would fail a strict test everywhere.
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CW);   // left-handed world, clockwise front faces
}

// Puts p in use and sends everything that stays the same for the whole camera pass. Uniforms a
// variant does not have come back as location -1 and are skipped by GL.
void GLBackend::setUpMeshProgram(Program& p, const CameraPass& pass) {
    const RenderEnvironment& env = pass.env;
    glUseProgram(p.id);
    setMat4(p, "uViewProj", pass.vp);
    setVec3(p, "uLightDir", pass.lightDir);
    setColor3(p, "uLightColor", pass.lightColor);
    if (pass.toned) {
        // Hemisphere ambient: the sky's tint from above, a warm bounce from the street below,
        // so faces turned away from the sun keep their shape.
        const Color a = env.ambientLight;
        // With ambient 0.5 and sky 0.8 in a channel this gives 0.45 + 0.096 = 0.546. The shader
        // mixes it with the ground colour according to how far the normal points up.
        const Color sky{a.r * 0.9f + env.skyColor.r * 0.12f, a.g * 0.9f + env.skyColor.g * 0.12f,
                        a.b * 0.9f + env.skyColor.b * 0.12f, 1};
        setColor3(p, "uAmbientSky", sky);
        setColor3(p, "uAmbientGround", Color{a.r * 0.68f, a.g * 0.62f, a.b * 0.55f, 1});
    } else {
        setColor3(p, "uAmbientSky", env.ambientLight);
        setColor3(p, "uAmbientGround", env.ambientLight * 0.55f);
    }
    setVec3(p, "uCamPos", pass.cf.position);
    setColor3(p, "uSkyZenith", env.skyColor);
    // The horizon takes the fog's colour here and in drawSky, so distant surfaces fade into the
    // same colour the sky has behind them.
    setColor3(p, "uSkyHorizon", env.fogColor);
    glUniform1f(p.loc("uFog"), pass.fogOn);
    setColor3(p, "uFogColor", env.fogColor);
    glUniform2f(p.loc("uFogRange"), env.fogStartDistance, env.fogEndDistance);
    glUniform1i(p.loc("uTex"), 0);
    if (pass.shadowed) {
        setMat4(p, "uShadowVP", pass.fd.shadowViewProj);
        // One texel in the map's 0 to 1 coordinates. The normal offset that follows is in world
        // units instead: a shadow distance of 100 on a 2048 map gives 100 / 2048 * 1.2, about
        // 0.059.
        glUniform1f(p.loc("uShadowTexel"), 1.0f / float(m_shadowSize));
        // About a texel of the map in world units, along the normal.
        glUniform1f(p.loc("uNormalOffset"), pass.fd.quality.shadowDistance / float(m_shadowSize) * 1.2f);
        glUniform1i(p.loc("uShadowMap"), 1);
    }
}

// Sends only what has changed, and needs p in use. bound is the caller's record for that program
// and is updated here. When the instanced program meets the material the single one used last, its
// uniforms are sent, as its own record is different, but the texture is not bound again.
void GLBackend::useMaterial(CameraPass& pass, Program& p, const Material*& bound, const Material& m) {
    // Material uniforms belong to a program; the texture unit is shared by both.
    const bool textured = m.texture && pass.fd.quality.textures;
    const GLuint tex = textured ? textureFor(m.texture) : m_white;
    if (!pass.anyTex || tex != pass.boundTex) {
        glBindTexture(GL_TEXTURE_2D, tex);
        pass.boundTex = tex;
        pass.anyTex = true;
    }
    // Compares addresses, not contents, so a material must not be changed while a pass is drawing.
    if (&m == bound) return;
    bound = &m;
    // With textures switched off, a material that has one shows its flat colour instead, provided
    // that colour's alpha is above 0; the alpha serves only as a switch. Opacity still comes from
    // the material's own colour.
    const Color c = !textured && m.texture && m.flatColor.a > 0 ? Color{m.flatColor.r, m.flatColor.g, m.flatColor.b, m.color.a}
                                                                 : m.color;
    glUniform4f(p.loc("uColor"), c.r, c.g, c.b, c.a);
    setColor3(p, "uEmission", m.emission * pass.env.emissionScale);
    glUniform1f(p.loc("uShininess"), m.shininess);
    glUniform1f(p.loc("uReflect"), m.reflectivity);
    glUniform1f(p.loc("uNearFade"), m.nearFade);
    glUniform1f(p.loc("uUseTex"), textured ? 1.0f : 0.0f);
    // The offset wraps on this side, so a long run keeps the uvs' precision.
    const float su = m.uvScroll.x * pass.fd.time, sv = m.uvScroll.y * pass.fd.time;
    // Subtracting the floor leaves 0 to 1 for either direction: a scroll of 0.1 a second after 47
    // seconds is 4.7 and becomes 0.7, and -0.3 becomes 0.7 too. atlasTiles of 0 selects the
    // shader's plain texture path.
    if (textured)
        glUniform4f(p.loc("uAtlas"), float(m.atlasTiles), m.atlasGutter, su - std::floor(su), sv - std::floor(sv));
    else
        glUniform4f(p.loc("uAtlas"), 0, 0, 0, 0);
}

// Tells GL only when the winding differs from the last one set. With the order of the corners
// reversed and the state unchanged, culling would drop the front faces and show the back ones.
void CameraPass::setWinding(bool mirrored) {   // a mirrored transform flips the winding
    const GLenum want = mirrored ? GL_CCW : GL_CW;
    if (want != front) glFrontFace(want);
    front = want;
}

// Draws batches of one in sorted order, then the larger batches instanced in the order they came.
// The depth test makes the picture the same in any order; the sorting only saves shading.
void GLBackend::drawOpaque(CameraPass& pass, Program& single, Program& multi) {
    const CameraFrame& cf = pass.cf;
    glDisable(GL_BLEND);
    bool anyMulti = false;
    // Runs even when no batch has a single item, because drawTransparent uses this program later
    // and does not set these uniforms itself.
    setUpMeshProgram(single, pass);
    // Nearest first and the city's big pieces last, so the depth test spares what they hide
    // (a software rasteriser shades every pixel it draws).
    m_order.clear();
    for (uint32_t i = 0; i < uint32_t(cf.opaqueBatches.size()); ++i) {
        const Batch& b = cf.opaqueBatches[i];
        if (b.count != 1) {
            anyMulti = true;
            continue;
        }
        m_order.push_back(i);
    }
    // The size test uses the squared diagonal of the mesh's own bounds, over 100 units, without
    // the model's scale. In a pair false sorts before true, so a small object at depth 80 still
    // comes before a big one at depth 5.
    auto key = [&](uint32_t i) {
        const DrawItem& it = cf.opaque[cf.opaqueBatches[i].first];
        const bool big = it.mesh->bounds().size().sqrLength() > 100.0f * 100.0f;
        return std::pair<bool, float>(big, it.viewDepth);
    };
    std::sort(m_order.begin(), m_order.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    for (uint32_t i : m_order) {
        const Batch& b = cf.opaqueBatches[i];
        const DrawItem& it = cf.opaque[b.first];
        useMaterial(pass, single, pass.boundSingle, *it.material);
        pass.setWinding(it.mirrored);
        drawSingle(single, it);
    }
    // Without a larger batch, neither the second program's uniforms nor the instance buffer are
    // touched.
    if (anyMulti) {
        setUpMeshProgram(multi, pass);
        // Uploads the whole list, single items too, so that each batch's first is still the right
        // index into the buffer.
        uploadInstances(cf.opaque);
        for (const Batch& b : cf.opaqueBatches) {
            if (b.count == 1) continue;
            const DrawItem& it = cf.opaque[b.first];
            useMaterial(pass, multi, pass.boundMulti, *it.material);
            pass.setWinding(it.mirrored);
            drawInstanced(it, b.first, b.count);
        }
    }
    // Back to clockwise, so the record and GL's state agree on the usual winding when the next
    // step begins.
    pass.setWinding(false);
}

// Fills the pixels that still hold the cleared depth. The depth test stays on from clearForCamera,
// and only writing is switched off.
void GLBackend::drawSky(const CameraPass& pass) {
    glDepthMask(GL_FALSE);
    glDisable(GL_BLEND);
    // The screen-covering triangle runs anticlockwise, which counts as a back face here, so
    // culling would remove it.
    glDisable(GL_CULL_FACE);
    glUseProgram(m_sky.id);
    // Takes a point on the far plane back to world space; the shader subtracts the camera's
    // position from it to get the view direction.
    setMat4(m_sky, "uInvViewProj", pass.vp.inverse());
    setVec3(m_sky, "uCamPos", pass.cf.position);
    setColor3(m_sky, "uSky", pass.env.skyColor);
    setColor3(m_sky, "uHorizon", pass.env.fogColor);
    setVec3(m_sky, "uLightDir", pass.lightDir);
    setColor3(m_sky, "uLightColor", pass.lightColor);
    glBindVertexArray(m_emptyVao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    ++m_drawCalls;
    glEnable(GL_CULL_FACE);
    glDepthMask(GL_TRUE);
}

// Builds two triangles for each blob in the scratch arrays, so any number of blobs costs one draw
// call. Depth is tested but not written, so blobs may overlap each other and still hide behind
// walls.
void GLBackend::drawBlobShadows(const CameraPass& pass) {
    // Soft dark quads on the ground under objects, one draw for all of them.
    m_scratch.clear();
    m_scratchIdx.clear();
    for (const BlobShadow& b : pass.cf.shadows) {
        // Six floats make a vertex, so this is the number of vertices so far. The second blob
        // starts at 24 / 6 = 4 and gets the indices 4, 5, 6, 4, 6, 7.
        const uint32_t base = uint32_t(m_scratch.size() / 6);
        const float cx[4] = {-1, -1, 1, 1}, cz[4] = {-1, 1, 1, -1};
        for (int k = 0; k < 4; ++k)
            m_scratch.insert(m_scratch.end(), {b.center.x + cx[k] * b.radiusX, b.center.y, b.center.z + cz[k] * b.radiusZ,
                                               cx[k], cz[k], b.strength});
        m_scratchIdx.insert(m_scratchIdx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // A negative offset pulls the quads toward the viewer. They lie on the ground, and at equal
    // depth the two would flicker through each other.
    glPolygonOffset(-2, -2);
    glUseProgram(m_blob.id);
    setMat4(m_blob, "uViewProj", pass.vp);
    setVec3(m_blob, "uCamPos", pass.cf.position);
    glUniform1f(m_blob.loc("uFog"), pass.fogOn);
    glUniform2f(m_blob.loc("uFogRange"), pass.env.fogStartDistance, pass.env.fogEndDistance);
    // Has to be bound before the index data goes up, since that binding is stored in the bound
    // vertex array.
    glBindVertexArray(m_blobVao);
    fillBuffer(GL_ARRAY_BUFFER, m_blobVbo, m_scratch.size() * sizeof(float), m_scratch.data(), GL_STREAM_DRAW);
    fillBuffer(GL_ELEMENT_ARRAY_BUFFER, m_blobEbo, m_scratchIdx.size() * sizeof(uint32_t), m_scratchIdx.data(), GL_STREAM_DRAW);
    glDrawElements(GL_TRIANGLES, GLsizei(m_scratchIdx.size()), GL_UNSIGNED_INT, nullptr);
    ++m_drawCalls;
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDepthMask(GL_TRUE);
}

// Takes the list in the order it is given and does no sorting. Surfaces test against the opaque
// depth but write none, so one does not cut out another behind it. The texture and material
// records still hold from drawOpaque, as the sky and the blobs bind no texture and use programs of
// their own.
void GLBackend::drawTransparent(CameraPass& pass, Program& single) {
    // Back to front, one draw each, with the single-object program already set up.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    // The blob shadows leave culling off.
    glEnable(GL_CULL_FACE);
    glUseProgram(single.id);
    for (const DrawItem& it : pass.cf.transparent) {
        useMaterial(pass, single, pass.boundSingle, *it.material);
        pass.setWinding(it.mirrored);
        drawSingle(single, it);
    }
    pass.setWinding(false);
    glDepthMask(GL_TRUE);
}

// Writes all billboards into one vertex and index buffer, then draws it in at most two parts with
// different blending. The list must hold the alpha billboards first and the additive ones after
// them, since only the place where they change over is looked for.
void GLBackend::drawBillboards(const CameraPass& pass) {
    // Alpha particles back to front, then additive particles and flares.
    const CameraFrame& cf = pass.cf;
    m_scratch.clear();
    m_scratchIdx.clear();
    // Starts at the list's size, which means that no additive billboard has been found; the loop
    // then keeps the first index it meets.
    size_t firstAdditive = cf.billboards.size();
    for (size_t i = 0; i < cf.billboards.size(); ++i) {
        const Billboard& b = cf.billboards[i];
        if (b.additive && firstAdditive == cf.billboards.size()) firstAdditive = i;
        // Thirteen floats to a vertex, as in the layout init gives m_dynVao.
        const uint32_t base = uint32_t(m_scratch.size() / 13);
        const float cx[4] = {-1, -1, 1, 1}, cy[4] = {-1, 1, 1, -1};
        // Kind 1 is the flare's glow; particle outlines follow it (see kBillboardFS).
        const float kind = b.flare ? 1.0f : b.shape == 0 ? 0.0f : float(std::min<int>(b.shape, 3) + 1);
        for (int k = 0; k < 4; ++k)
            m_scratch.insert(m_scratch.end(), {b.position.x, b.position.y, b.position.z, cx[k], cy[k], b.color.r, b.color.g,
                                               b.color.b, b.color.a, b.size, kind, b.angle, b.seed});
        m_scratchIdx.insert(m_scratchIdx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    const Quat camRot = Quat::lookRotation(cf.forward);
    // The first two rows of the view matrix's rotation are the camera's right and up in world
    // space, so the quads face the camera and roll with it.
    Vec3 right{cf.view.at(0, 0), cf.view.at(0, 1), cf.view.at(0, 2)};
    Vec3 up{cf.view.at(1, 0), cf.view.at(1, 1), cf.view.at(1, 2)};
    // For a proper view the row has length 1. A view without a usable rotation fails this test,
    // and the axes are taken from the forward direction instead.
    if (right.sqrLength() < 0.5f) {
        right = camRot.right();
        up = camRot.up();
    }
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glDepthMask(GL_FALSE);
    glUseProgram(m_billboard.id);
    setMat4(m_billboard, "uViewProj", pass.vp);
    setVec3(m_billboard, "uCamRight", right);
    setVec3(m_billboard, "uCamUp", up);
    setVec3(m_billboard, "uCamPos", cf.position);
    glBindVertexArray(m_dynVao);
    fillBuffer(GL_ARRAY_BUFFER, m_dynVbo, m_scratch.size() * sizeof(float), m_scratch.data(), GL_STREAM_DRAW);
    fillBuffer(GL_ELEMENT_ARRAY_BUFFER, m_dynEbo, m_scratchIdx.size() * sizeof(uint32_t), m_scratchIdx.data(), GL_STREAM_DRAW);
    // Six indices to each billboard: with 5 alpha and 3 additive ones, this draw takes 30 indices,
    // and the next takes 18 starting at byte 120.
    if (firstAdditive > 0) {
        glUniform1f(m_billboard.loc("uAdditive"), 0);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDrawElements(GL_TRIANGLES, GLsizei(firstAdditive * 6), GL_UNSIGNED_INT, nullptr);
        ++m_drawCalls;
    }
    if (firstAdditive < cf.billboards.size()) {
        // The shader gives the added colour already weighted, and the share it covers in alpha.
        glUniform1f(m_billboard.loc("uAdditive"), 1);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glDrawElements(GL_TRIANGLES, GLsizei((cf.billboards.size() - firstAdditive) * 6), GL_UNSIGNED_INT,
                       reinterpret_cast<const void*>(firstAdditive * 6 * sizeof(uint32_t)));
        ++m_drawCalls;
    }
    glDepthMask(GL_TRUE);
}

// Opens the UI's frame: ImGui calls may follow until endOverlay. The font atlas must not change
// once ImGui has begun a frame with it, so rebuilding comes before the NewFrame calls.
void GLBackend::beginOverlay(int width, int height, float dt) {
    // Text sizes first drawn in the last frame get their glyphs now, between frames.
    if (m_fonts.rebuild(*ImGui::GetIO().Fonts) && m_fontTexture) {
        // The old GL texture still holds the atlas as it was, so it is thrown away and made again.
        // In the first frame there is none yet and this is skipped.
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    m_fontTexture = true;   // made by the first NewFrame
    ImGui_ImplOpenGL3_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(float(width), float(height));
    io.DisplayFramebufferScale = ImVec2(1, 1);
    // ImGui insists on a time step above zero after its first frame, so a step of 0 is passed on
    // as a ten-thousandth of a second.
    io.DeltaTime = std::max(dt, 1e-4f);
    ImGui::NewFrame();
}

// Closes what beginOverlay opened and draws it into the framebuffer then bound, over the finished
// scene.
void GLBackend::endOverlay() {
    ImGui::Render();
    ImDrawData* dd = ImGui::GetDrawData();
    // The draws ImGui's backend issues: one per command whose clip rectangle is not empty.
    m_uiDrawCalls = 0;
    // A clip rectangle holds left, top, right and bottom in x, y, z and w. User callbacks are left
    // out, as they are not draws of the backend's own.
    for (int l = 0; l < dd->CmdListsCount; ++l)
        for (const ImDrawCmd& c : dd->CmdLists[l]->CmdBuffer)
            if (!c.UserCallback && c.ClipRect.z > c.ClipRect.x && c.ClipRect.w > c.ClipRect.y) ++m_uiDrawCalls;
    ImGui_ImplOpenGL3_RenderDrawData(dd);
}

// Reads the window's back buffer, so it has to run after the drawing and before the buffers are
// swapped, when their contents are no longer defined. The window's framebuffer must be bound, as
// GL_BACK is not valid for any other. rgba is changed only on success.
Status GLBackend::readPixels(int width, int height, std::vector<uint8_t>& rgba) {
    if (width <= 0 || height <= 0)
        return Status::fail(Code::OutOfRange, "no pixels in a " + std::to_string(width) + "x" + std::to_string(height) + " picture");
    std::vector<uint8_t> raw(size_t(width) * size_t(height) * 4);
    while (glGetError() != GL_NO_ERROR) {}   // the overlay's (ImGui's desktop calls on ES) are not this read's
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    if (const GLenum err = glGetError(); err != GL_NO_ERROR) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04x", unsigned(err));
        return Status::fail("glReadPixels failed (GL error " + std::string(code) + ")");
    }
    rgba.resize(raw.size());
    const size_t row = size_t(width) * 4;
    // GL returns the bottom row first, while the result starts at the top. In a picture three rows
    // high, row 0 of the result comes from row 2 of raw.
    for (int y = 0; y < height; ++y)
        std::copy_n(raw.data() + size_t(height - 1 - y) * row, row, rgba.data() + size_t(y) * row);
    // The window's alpha holds whatever blending left there, which would make parts of a saved
    // picture see-through.
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return Status::ok();
}

// ImGui passes a texture about as a pointer-sized value and its GL backend reads it as a texture
// name, so this is a number and must not be followed as a pointer. A null texture gives the white
// texel.
void* GLBackend::uiTexture(const std::shared_ptr<Texture>& tex) {
    return reinterpret_cast<void*>(intptr_t(textureFor(tex)));
}

// Gives the texture to draw with and, for a mask packed into the font texture, rewrites the uvs to
// its place there. In the other two cases the uvs stay as they were. Null means not ready yet, and
// the caller has to leave the picture out for now.
void* GLBackend::uiTextureRegion(const std::shared_ptr<Texture>& tex, Vec2& uvMin, Vec2& uvMax) {
    UiFontSet::Region r;
    switch (m_fonts.maskRegion(tex, r)) {
    case UiFontSet::MaskState::NotMask: return uiTexture(tex);
    case UiFontSet::MaskState::Pending: return nullptr;   // packed into the font texture next frame
    case UiFontSet::MaskState::Packed: break;
    }
    const Vec2 a = uvMin, b = uvMax;
    // Maps the 0 to 1 range of the picture onto its region: with u0 = 0.25 and u1 = 0.5, a u of
    // 0.5 becomes 0.375. Values for a part of the picture therefore work as well.
    uvMin = {r.u0 + (r.u1 - r.u0) * a.x, r.v0 + (r.v1 - r.v0) * a.y};
    uvMax = {r.u0 + (r.u1 - r.u0) * b.x, r.v0 + (r.v1 - r.v0) * b.y};
    // The same texture that text uses, so ImGui can join icons and text into one draw.
    return ImGui::GetIO().Fonts->TexID;
}

void* GLBackend::uiFont(float pixelSize, bool bold) {
    return m_fonts.font(pixelSize, bold ? FontWeight::Bold : FontWeight::Regular);
}

}  // namespace

// Needs the window's GL context to be current. It returns null when init fails, after logging the
// reason; the half-built backend is destroyed on the way out, and the caller has to cope with
// having none.
std::unique_ptr<RenderBackend> makeGLBackend(Window& window) {
    auto b = std::make_unique<GLBackend>(window);
    std::string err;
    if (!b->init(err)) {
        log::error("OpenGL renderer did not start (" + err + "); drawing nothing");
        return nullptr;
    }
    return b;
}

// ---------------------------------------------------------------- [overlay]

void detail::drawStatsOverlay(const RenderStats& s, float top) {
    // Top centre, under a banner there: the game's HUD keeps its corners.
    ImGui::SetNextWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x * 0.5f, std::max(0.0f, top) + 8), ImGuiCond_Always,
                            ImVec2(0.5f, 0));
    ImGui::SetNextWindowBgAlpha(0.55f);
    // NoInputs lets the mouse and keyboard reach whatever lies beneath, and NoSavedSettings keeps
    // the window out of ImGui's stored state.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs;
    if (ImGui::Begin("##frame", nullptr, flags)) {
        // A frame of 20 ms shows as 50 fps. A time of zero shows 0 instead of dividing by it.
        const float fps = s.frameMs > 0 ? 1000.0f / s.frameMs : 0;
        ImGui::Text("frame %.2f ms (%.0f fps)", double(s.frameMs), double(fps));
        ImGui::Text("cull+build %.3f ms  submit %.2f ms", double(s.cpuMs), double(s.gpuSubmitMs));
        ImGui::Text("renderers %d  visible %d  draws %d", s.renderers, s.visible, s.drawItems);
        ImGui::Text("particles %d  flares %d  cameras %d", s.particles, s.flares, s.cameras);
    }
    // ImGui wants End for every Begin, even one that returned false, so it stands outside the if.
    ImGui::End();
}

}  // namespace platform
