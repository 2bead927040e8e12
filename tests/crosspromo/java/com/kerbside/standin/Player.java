// Stand-in for the engine's player class: holds the current activity.
package com.kerbside.standin;

public final class Player {
    public static Activity currentActivity = new Activity();

    private Player() {}
}
