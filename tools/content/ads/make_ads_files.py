#!/usr/bin/env python3
"""Writes the advert object files and the advert test scene.

  assets/ads/AdmobManager.json   the advert manager (the menu scene includes it)
  assets/ads/ConsentPanel.json   the consent panel on its own canvas
  assets/scenes/AdTest.json      one button per advert call, then back to the garage

Run from anywhere; the output is deterministic, so a regenerated file only
changes when this script does.
"""
import argparse
import json
import os

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
ASSETS = os.path.join(ROOT, "assets")
UI = 5


def obj(name, components=(), children=(), active=True, layer=UI):
    o = {"name": name, "layer": layer, "active": active,
         "components": list(components)}
    if children:
        o["children"] = list(children)
    return o


def comp(kind, **fields):
    return {"type": kind, "fields": fields}


# The game's palette and type scale (as in tools/content/scenes/ui_build.h).
PANEL = (0.07, 0.09, 0.14, 0.96)
GREEN = (0.13, 0.7, 0.36, 1)
BLUE = (0.16, 0.48, 0.95, 1)
SLATE = (0.23, 0.27, 0.35, 1)
MUTED = (0.76, 0.8, 0.88, 1)
HEADING, BUTTON, BODY, CAPTION = 40, 30, 26, 22
CORNER, BEVEL = 16, 5


def box(anchor, pos, size, portrait=None):
    """A fixed-size rectangle centred `pos` reference pixels from `anchor`;
    `portrait` is (anchor, pos, size) for a portrait screen."""
    fields = dict(anchorMin=list(anchor), anchorMax=list(anchor),
                  offsetMin=[pos[0] - size[0] / 2, pos[1] - size[1] / 2],
                  offsetMax=[pos[0] + size[0] / 2, pos[1] + size[1] / 2])
    if portrait:
        pa, pp, ps = portrait
        fields.update(hasPortrait=True, portraitAnchorMin=list(pa), portraitAnchorMax=list(pa),
                      portraitOffsetMin=[pp[0] - ps[0] / 2, pp[1] - ps[1] / 2],
                      portraitOffsetMax=[pp[0] + ps[0] / 2, pp[1] + ps[1] / 2])
    return comp("UIRect", **fields)


def stretch(inset=0):
    return comp("UIRect", anchorMin=[0, 0], anchorMax=[1, 1],
                offsetMin=[inset, inset], offsetMax=[-inset, -inset])


def image(rgba, raycast=True, corner=0, bevel=0):
    return comp("Image", color=list(rgba), raycastTarget=raycast, cornerRadius=corner, bevel=bevel)


def button_image(rgba):
    return image(rgba, True, CORNER, BEVEL)


def text(s, size=BODY, rgba=(1, 1, 1, 1), align=4, bold=False):
    return comp("Text", text=s, fontSize=size, color=list(rgba), alignment=align, bold=bold)


def button(target, component, method, argument=None):
    call = {"target": target, "component": component, "method": method}
    if argument is not None:
        call["argument"] = argument
        call["hasArgument"] = True
    return comp("Button", onClick=[call])


def label(s, size=BUTTON):
    """A button's caption: bold, on the face above its lower edge."""
    return obj("Label", [comp("UIRect", anchorMin=[0, 0], anchorMax=[1, 1], offsetMin=[8, 0],
                              offsetMax=[-8, -BEVEL]), text(s, size, bold=True)])


def canvas(sorting=0):
    return comp("Canvas", sortingOrder=sorting, matchShorterSide=True)


def write(path, doc):
    full = os.path.join(ASSETS, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")


def admob_manager():
    # The desktop build never serves real adverts: testAds routes every request
    # to the SDK's test units; the units below are what a store build would use.
    return obj("AdmobManager", [comp(
        "AdmobManager",
        ANDROID_AppId="kerbside-app~1000001",
        ANDROID_BannerId="kerbside-unit/banner",
        ANDROID_InterstitialId="kerbside-unit/interstitial",
        ANDROID_RewardedId_Fuel="kerbside-unit/rewarded-fuel",
        ANDROID_RewardedId_Vehicle="kerbside-unit/rewarded-vehicle",
        IOS_AppId="", IOS_BannerId="", IOS_InterstitialId="", IOS_RewardedId="",
        bannerAdsize=0, bannerAdPosition=0, loadBannerInStart=True, testAds=True)], layer=0)


def consent_panel():
    base = "ConsentCanvas/ConsentPanel/Box/"
    panel = "ConsentCanvas/ConsentPanel"
    # 680 wide, so it fits a portrait screen as it stands.
    box_children = [
        obj("Title", [box((0.5, 0), (0, 52), (620, 60)), text("Adverts and your data", HEADING - 4, bold=True)]),
        obj("Body", [box((0.5, 0), (0, 134), (600, 76)),
                     text("Kerbside is free because of adverts. Choose whether they may be "
                          "personalised to your interests.", CAPTION + 2, MUTED)]),
        obj("Personalised", [box((0.5, 0), (-160, 214), (296, 72)), button_image(SLATE),
                             button(panel, "AdsPersonlize", "PersonalisedadsSet")],
            [label("Personalised", BODY),
             obj("Personlisedbar", [box((0.5, 1), (0, -12), (200, 7)), image(GREEN, False, 4)])]),
        obj("NonPersonalised", [box((0.5, 0), (160, 214), (296, 72)), button_image(SLATE),
                                button(panel, "AdsPersonlize", "UnPersonalisedadsSet")],
            [label("Not personalised", BODY),
             obj("Unpersonlisedbar", [box((0.5, 1), (0, -12), (200, 7)), image(GREEN, False, 4)],
                 active=False)]),
        obj("AcceptText", [box((0.5, 0), (0, 290), (620, 40)),
                           text("You will see adverts that match your interests.", CAPTION, MUTED)]),
        obj("DeclineText", [box((0.5, 0), (0, 290), (620, 40)),
                            text("Adverts will not use your data to match your interests.", CAPTION, MUTED)],
            active=False),
        obj("Manage", [box((0.5, 0), (-160, 366), (296, 68)), button_image(SLATE),
                       button(panel, "AdsPersonlize", "Manage")], [label("Manage", BODY)]),
        obj("Continue", [box((0.5, 0), (160, 366), (296, 68)), button_image(GREEN),
                         button(panel, "AdsPersonlize", "Continue")], [label("Continue", BUTTON)]),
        obj("SettingBar", [box((0.5, 1), (0, 70), (640, 120)), image((0.12, 0.14, 0.2, 0.98), True, CORNER)],
            [obj("Info", [box((0.5, 0), (0, 32), (600, 40)),
                          text("You can change your mind later in the settings of your device.", CAPTION, MUTED)]),
             obj("PrivacyPolicy", [box((0.5, 0), (0, 84), (280, 52)), button_image(BLUE),
                                   button(panel, "AdsPersonlize", "OnClickPrivacyPolicy")],
                 [label("Privacy policy", CAPTION + 2)])],
            active=False),
    ]
    consent = comp("AdsPersonlize",
                   Personlisedbar=base + "Personalised/Personlisedbar",
                   Unpersonlisedbar=base + "NonPersonalised/Unpersonlisedbar",
                   AcceptText=base + "AcceptText",
                   DeclineText=base + "DeclineText",
                   settingBar=base + "SettingBar",
                   StorePrivacyPolicyLink="https://kerbside.example/privacy")
    return obj("ConsentCanvas", [canvas(500)], [
        obj("ConsentPanel", [stretch(), image((0.02, 0.03, 0.05, 0.8)), consent], [
            # Opaque: the start screen's title waits under it.
            obj("Box", [box((0.5, 0.5), (0, -40), (680, 420)), image(PANEL[:3] + (1,), True, 24)],
                box_children)])])


def ad_test_scene():
    calls = [("Load interstitial", "LoadInterstitial"), ("Show interstitial", "ShowInterstitial"),
             ("Load banner", "LoadBanner"), ("Show banner", "ShowBanner"),
             ("Hide banner", "HideBanner"), ("Destroy banner", "DestroyBanner"),
             ("Show rewarded video", "ShowRewardedVideo"),
             ("Load rewarded video", "LoadRewardedBasedVideo"), ("Back to the garage", "SceneLoad")]
    buttons = []
    for i, (caption, method) in enumerate(calls):
        # Three columns across a landscape screen, two down a portrait one (the last alone, centred).
        col, row = i % 3, i // 3
        pcol, prow = i % 2, i // 2
        px = 0 if i == len(calls) - 1 else (pcol - 0.5) * 330
        buttons.append(obj(method, [box((0.5, 0.5), ((col - 1) * 330, (row - 1) * 110), (300, 80),
                                        ((0.5, 0.5), (px, (prow - 2) * 110), (310, 80))),
                                    button_image(BLUE if method != "SceneLoad" else GREEN),
                                    button("AdTestCanvas", "AdmobTestCall", method)],
                           [label(caption, BODY)]))
    canvas_obj = obj("AdTestCanvas", [canvas(), comp("AdmobTestCall", sceneToLoad="Garage")],
                     [obj("Title", [box((0.5, 0), (0, 120), (900, 60), ((0.5, 0), (0, 140), (680, 60))),
                                    text("Advert test", HEADING, bold=True)])] + buttons)
    camera = obj("Main Camera", [comp("Camera", clearFlags=1, backgroundColor=[0.07, 0.09, 0.14, 1])], layer=0)
    camera["tag"] = "MainCamera"
    return {"objects": [camera, canvas_obj, {"include": "ads/AdmobManager.json"}]}


def main():
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()
    write("ads/AdmobManager.json", {"objects": [admob_manager()]})
    write("ads/ConsentPanel.json", {"objects": [consent_panel()]})
    write("scenes/AdTest.json", ad_test_scene())


if __name__ == "__main__":
    main()
